/*
 * Converts text between Jet's stored byte form, UTF-16 and UTF-8. decodeJetText turns stored bytes
 * into UTF-16, which toUtf8 and fromUtf8 then carry to and from UTF-8. None of them fails:
 * malformed input becomes U+FFFD, or is dropped where a byte is left over at the end.
 */
#include "jet4/text_encoding.h"

namespace jet4 {
namespace {

// `code` must be at most 0x10FFFF; U+00E9 becomes 0xC3 0xA9.
void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// U+1F600 minus 0x10000 is 0xF600, giving the pair 0xD83D, 0xDE00.
void appendUtf16(std::u16string& out, char32_t code) {
    if (code < 0x10000) {
        out.push_back(static_cast<char16_t>(code));
    } else {
        code -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

} // namespace

std::u16string decodeJetText(std::span<const std::uint8_t> bytes) {
    std::u16string text;
    // Without the FF FE prefix the bytes are plain little-endian UTF-16, and an odd last byte is
    // ignored.
    const bool compressed = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
    if (!compressed) {
        text.reserve(bytes.size() / 2);
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        }
        return text;
    }
    text.reserve(bytes.size());
    bool oneByte = true;
    std::size_t i = 2;
    while (i < bytes.size()) {
        // Each zero byte switches between one byte per character (0x00 to 0xFF) and two-byte
        // little-endian units, starting with one byte. FF FE 41 00 42 20 gives 'A', then the
        // switch, then U+2042.
        if (bytes[i] == 0) {
            oneByte = !oneByte;
            ++i;
        } else if (oneByte) {
            text.push_back(static_cast<char16_t>(bytes[i]));
            ++i;
        } else if (i + 1 < bytes.size()) {
            text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
            i += 2;
        } else {
            // A lone byte left at the end in two-byte mode is dropped.
            break;
        }
    }
    return text;
}

std::string toUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // Only a high surrogate followed by a low one forms a pair: D83D DE00 becomes U+1F600, and
        // both units are consumed.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string fromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, minimum = 0x10000;
        } else {
            appendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        // Continuation bytes are gathered until the sequence is complete or a byte that is not
        // 10xxxxxx turns up.
        std::size_t k = 1;
        for (; k < length && i + k < text.size(); ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                break;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Truncated, overlong, out-of-range and surrogate sequences give one U+FFFD. Skipping only
        // k bytes lets a byte that broke the sequence be read again as a new lead; C0 80 is
        // overlong (code 0 is below 0x80) and is replaced as a whole.
        if (k < length || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            appendUtf16(out, kReplacement);
            i += k;
            continue;
        }
        appendUtf16(out, code);
        i += length;
    }
    return out;
}

} // namespace jet4
