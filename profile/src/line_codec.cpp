/*
 * Handles the byte level of profile files. detectEncoding picks the encoding from a byte order
 * mark or the caller's choice, and splitLines cuts the body into lines with their breaks.
 * decodeLine, encodeText and lineBreakBytes turn bytes into UTF-16 text and back. entryKeyBytes
 * finds a key in raw bytes without decoding it. UTF-16 is read in two-byte units; ANSI and UTF-8
 * are read byte by byte.
 */
#include "line_codec.h"

#include "codepage/ansi_codepage.h"

#include <algorithm>

namespace profile::detail {
namespace {

constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool isUtf16(TextEncoding encoding) {
    return encoding == TextEncoding::Utf16Le || encoding == TextEncoding::Utf16Be;
}

// The caller makes sure two bytes are there. Bytes 41 00 give U+0041 in little endian, and 00 41
// give it in big endian.
char16_t unitAt(std::string_view bytes, std::size_t offset, TextEncoding encoding) {
    auto first = static_cast<unsigned char>(bytes[offset]);
    auto second = static_cast<unsigned char>(bytes[offset + 1]);
    return encoding == TextEncoding::Utf16Le ? static_cast<char16_t>(first | (second << 8))
                                             : static_cast<char16_t>((first << 8) | second);
}

std::size_t unitSize(TextEncoding encoding) {
    return isUtf16(encoding) ? 2 : 1;
}

// The code unit at `offset`: a byte of a byte encoding, a UTF-16 unit.
char16_t codeUnitAt(std::string_view bytes, std::size_t offset, TextEncoding encoding) {
    return isUtf16(encoding) ? unitAt(bytes, offset, encoding)
                             : static_cast<char16_t>(static_cast<unsigned char>(bytes[offset]));
}

bool isAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

DetectedEncoding detectEncoding(std::string_view bytes, PlainEncoding plain) {
    if (bytes.starts_with(kUtf16LeBom)) {
        return {TextEncoding::Utf16Le, kUtf16LeBom.size()};
    }
    if (bytes.starts_with(kUtf16BeBom)) {
        return {TextEncoding::Utf16Be, kUtf16BeBom.size()};
    }
    // A UTF-8 mark is skipped only when the caller asked for UTF-8; in an ANSI file its bytes stay
    // in the first line.
    if (plain == PlainEncoding::Utf8) {
        return {TextEncoding::Utf8, bytes.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0};
    }
    return {TextEncoding::Ansi, 0};
}

std::vector<RawLine> splitLines(std::string_view body, TextEncoding encoding) {
    // CR and LF never occur inside a GBK or UTF-8 multi-byte character, so
    // byte encodings can be split before decoding.
    const std::size_t unit = unitSize(encoding);
    auto unitValue = [&](std::size_t offset) { return codeUnitAt(body, offset, encoding); };

    std::vector<RawLine> lines;
    std::size_t lineStart = 0;
    std::size_t offset = 0;
    // The loop stops when less than a unit is left, so the odd last byte of a UTF-16 body stays in
    // the final line.
    while (offset + unit <= body.size()) {
        const char16_t c = unitValue(offset);
        if (c != u'\r' && c != u'\n') {
            offset += unit;
            continue;
        }
        LineBreak lineBreak = c == u'\n' ? LineBreak::Lf : LineBreak::Cr;
        std::size_t next = offset + unit;
        // A CR followed by LF becomes one CrLf break; a CR at the very end stays a Cr break.
        if (c == u'\r' && next + unit <= body.size() && unitValue(next) == u'\n') {
            lineBreak = LineBreak::CrLf;
            next += unit;
        }
        lines.push_back({body.substr(lineStart, offset - lineStart), lineBreak});
        lineStart = offset = next;
    }
    // For example, "a\r\nb" gives "a" with CrLf and "b" with None. A body that ends in a break
    // adds no empty line.
    if (lineStart < body.size()) {
        lines.push_back({body.substr(lineStart), LineBreak::None});
    }
    return lines;
}

std::u16string decodeLine(std::string_view bytes, TextEncoding encoding) {
    if (isUtf16(encoding)) {
        std::u16string text;
        text.reserve(bytes.size() / 2 + 1);
        for (std::size_t offset = 0; offset + 2 <= bytes.size(); offset += 2) {
            text.push_back(unitAt(bytes, offset, encoding));
        }
        // An odd trailing byte becomes one U+FFFD, while the raw bytes keep it.
        if (bytes.size() % 2 != 0) {
            text.push_back(u'\uFFFD');
        }
        return text;
    }
    // Most lines are plain ASCII, which both byte encodings map one to one;
    // that spares a converter per line.
    if (isAscii(bytes)) {
        // Each ASCII byte widens to the code unit of the same value.
        return std::u16string(bytes.begin(), bytes.end());
    }
    return encoding == TextEncoding::Utf8 ? codepage::utf8ToUtf16(bytes)
                                          : codepage::ansiToUtf16(bytes);
}

std::string_view lineBreakBytes(LineBreak lineBreak, TextEncoding encoding) {
    using namespace std::string_view_literals;
    switch (encoding) {
    case TextEncoding::Utf16Le:
        switch (lineBreak) {
        case LineBreak::Lf:
            // The sv literals keep their embedded NUL bytes, which a plain literal's length would
            // drop.
            return "\n\0"sv;
        case LineBreak::Cr:
            return "\r\0"sv;
        case LineBreak::CrLf:
            return "\r\0\n\0"sv;
        case LineBreak::None:
            return {};
        }
        break;
    case TextEncoding::Utf16Be:
        switch (lineBreak) {
        case LineBreak::Lf:
            return "\0\n"sv;
        case LineBreak::Cr:
            return "\0\r"sv;
        case LineBreak::CrLf:
            return "\0\r\0\n"sv;
        case LineBreak::None:
            return {};
        }
        break;
    case TextEncoding::Ansi:
    case TextEncoding::Utf8:
        switch (lineBreak) {
        case LineBreak::Lf:
            return "\n";
        case LineBreak::Cr:
            return "\r";
        case LineBreak::CrLf:
            return "\r\n";
        case LineBreak::None:
            return {};
        }
        break;
    }
    return {};
}

std::string encodeText(std::u16string_view text, TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be: {
        std::string bytes;
        bytes.reserve(text.size() * 2);
        for (char16_t unit : text) {
            // Each unit becomes two bytes, low byte first for little endian: U+0041 gives 41 00 in
            // little endian and 00 41 in big endian.
            const auto high = static_cast<char>(unit >> 8);
            const auto low = static_cast<char>(unit & 0xFF);
            bytes.push_back(encoding == TextEncoding::Utf16Le ? low : high);
            bytes.push_back(encoding == TextEncoding::Utf16Le ? high : low);
        }
        return bytes;
    }
    case TextEncoding::Utf8:
        return codepage::utf16ToUtf8(text);
    case TextEncoding::Ansi:
        break;
    }
    // The ANSI case leaves the switch and is converted here.
    return codepage::utf16ToAnsi(text);
}

std::string_view entryKeyBytes(std::string_view raw, TextEncoding encoding) {
    // '=', blanks and tabs never occur inside a multi-byte character in GBK or
    // UTF-8 (GBK trail bytes start at 0x40), so the bytes can be searched as
    // they are; UTF-16 is searched unit by unit.
    const std::size_t unit = unitSize(encoding);
    auto isBlankAt = [&](std::size_t offset) {
        const char16_t c = codeUnitAt(raw, offset, encoding);
        return c == u' ' || c == u'\t';
    };

    std::size_t end = 0;
    // end stops at the first '=' or the line's end, and blanks are then trimmed on both sides. For
    // example, "  Name =x" gives end 7 and begin 2, then end 6, so the result is "Name".
    while (end + unit <= raw.size() && codeUnitAt(raw, end, encoding) != u'=') {
        end += unit;
    }
    std::size_t begin = 0;
    while (begin < end && isBlankAt(begin)) {
        begin += unit;
    }
    while (end > begin && isBlankAt(end - unit)) {
        end -= unit;
    }
    return raw.substr(begin, end - begin);
}

} // namespace profile::detail
