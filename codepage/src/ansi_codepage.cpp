#include "codepage/ansi_codepage.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <stdexcept>
#include <vector>

namespace codepage {
namespace {

// GBK as glibc names it; CP936 is the same table plus 0x80 for the euro sign,
// which is what Windows does, so prefer it.
constexpr const char* kAnsiName = "CP936";
constexpr const char* kUtf16Name = "UTF-16LE";

// GBK conversions run through tables filled once per process by asking the
// platform converter about every byte, every byte pair and every UTF-16 unit,
// so they give what it gives without its per-call cost, which was several
// times that of the whole conversion of a card field or a log line.
class SystemConverter {
public:
    SystemConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("text conversion from ") + from + " to " + to +
                                     " is not available on this system");
        }
    }
    ~SystemConverter() { iconv_close(cd_); }
    SystemConverter(const SystemConverter&) = delete;
    SystemConverter& operator=(const SystemConverter&) = delete;

    struct Result {
        int error = 0; // 0, or the errno of a failed conversion
        std::size_t consumed = 0;
        std::size_t produced = 0;
        std::array<unsigned char, 8> bytes{};
    };

    // Converts `size` bytes from the initial state.
    Result convert(const unsigned char* input, std::size_t size) {
        Result result;
        char* in = reinterpret_cast<char*>(const_cast<unsigned char*>(input));
        std::size_t inLeft = size;
        char* out = reinterpret_cast<char*>(result.bytes.data());
        std::size_t outLeft = result.bytes.size();
        if (iconv(cd_, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
            result.error = errno;
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        result.consumed = size - inLeft;
        result.produced = result.bytes.size() - outLeft;
        return result;
    }

private:
    iconv_t cd_;
};

[[noreturn]] void notADoubleByteCodePage() {
    throw std::runtime_error(std::string("text conversion between ") + kAnsiName + " and " +
                             kUtf16Name + " on this system is not a double-byte code page");
}

bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c < 0xE000;
}
bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c < 0xDC00;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c < 0xE000;
}

// No converted character is a lone surrogate, so one marks a missing entry.
constexpr char16_t kNoUnit = 0xDFFF;

class DecodeTable {
public:
    DecodeTable() {
        SystemConverter converter(kUtf16Name, kAnsiName);
        for (unsigned b = 0; b < 256; ++b) {
            const unsigned char byte = static_cast<unsigned char>(b);
            const auto result = converter.convert(&byte, 1);
            if (result.error == EINVAL && result.consumed == 0 && b >= 0x80) {
                single_[b] = kNoUnit; // a lead byte
                fillPairs(converter, byte);
            } else if (result.error == EILSEQ && result.consumed == 0) {
                single_[b] = u'\uFFFD';
            } else if (result.error == 0) {
                single_[b] = unitOf(result, 1);
            } else {
                notADoubleByteCodePage();
            }
            // Text of ASCII bytes alone is converted without the table.
            if (b < 0x80 && single_[b] != b) {
                notADoubleByteCodePage();
            }
        }
    }

    // The unit for a byte on its own, U+FFFD when it is invalid, kNoUnit for a lead byte.
    char16_t single(unsigned char byte) const { return single_[byte]; }
    // The unit for a lead byte and the byte after it, kNoUnit when the pair is invalid.
    char16_t pair(unsigned char lead, unsigned char trail) const {
        return pairs_[(lead - 0x80u) * 256u + trail];
    }

private:
    void fillPairs(SystemConverter& converter, unsigned char lead) {
        for (unsigned trail = 0; trail < 256; ++trail) {
            const std::array<unsigned char, 2> bytes{lead, static_cast<unsigned char>(trail)};
            const auto result = converter.convert(bytes.data(), bytes.size());
            char16_t unit = kNoUnit;
            if (result.error == 0) {
                unit = unitOf(result, 2);
            } else if (result.error != EILSEQ || result.consumed != 0) {
                notADoubleByteCodePage();
            }
            pairs_[(lead - 0x80u) * 256u + trail] = unit;
        }
    }

    // The one unit `result` must hold after taking all of its `size` input bytes.
    static char16_t unitOf(const SystemConverter::Result& result, std::size_t size) {
        if (result.consumed != size || result.produced != 2) {
            notADoubleByteCodePage();
        }
        const auto unit = static_cast<char16_t>(result.bytes[0] | (result.bytes[1] << 8));
        if (isSurrogate(unit)) {
            notADoubleByteCodePage();
        }
        return unit;
    }

    std::array<char16_t, 256> single_{};
    std::array<char16_t, 128 * 256> pairs_{};
};

// For each UTF-16 unit outside the surrogates: 0 when it cannot be encoded,
// one byte (never 0: U+0000 is ASCII and takes no look-up), or a lead byte and
// a trail byte as lead * 256 + trail. Most blocks of 256 units have nothing
// the code page can encode, so those share one empty block.
class EncodeTable {
public:
    EncodeTable() {
        SystemConverter converter(kAnsiName, kUtf16Name);
        blocks_.emplace_back(); // the empty block
        for (unsigned high = 0; high < 256; ++high) {
            std::array<std::uint16_t, 256> block{};
            bool any = false;
            for (unsigned low = 0; low < 256; ++low) {
                const char16_t unit = static_cast<char16_t>(high << 8 | low);
                if (isSurrogate(unit)) {
                    continue;
                }
                const std::array<unsigned char, 2> bytes{static_cast<unsigned char>(low),
                                                         static_cast<unsigned char>(high)};
                block[low] = entryFor(converter.convert(bytes.data(), bytes.size()), unit);
                any = any || block[low] != 0;
            }
            // Surrogate blocks stay empty, so 256 - 8 blocks at most besides the empty one.
            if (any) {
                index_[high] = static_cast<std::uint8_t>(blocks_.size());
                blocks_.push_back(block);
            }
        }
        blocks_.shrink_to_fit();
    }

    std::uint16_t entry(char16_t unit) const { return blocks_[index_[unit >> 8]][unit & 0xFF]; }

private:
    static std::uint16_t entryFor(const SystemConverter::Result& result, char16_t unit) {
        if (result.error == EILSEQ && result.consumed == 0) {
            return 0;
        }
        if (result.error != 0 || result.consumed != 2) {
            notADoubleByteCodePage();
        }
        if (unit < 0x80) {
            if (result.produced != 1 || result.bytes[0] != unit) {
                notADoubleByteCodePage();
            }
            return unit;
        }
        if (result.produced == 1 && result.bytes[0] != 0) {
            return result.bytes[0];
        }
        if (result.produced == 2 && result.bytes[0] != 0) {
            return static_cast<std::uint16_t>(result.bytes[0] << 8 | result.bytes[1]);
        }
        notADoubleByteCodePage();
    }

    std::array<std::uint8_t, 256> index_{};
    std::vector<std::array<std::uint16_t, 256>> blocks_;
};

// Built on first use; a failure throws, and the next call tries again.
const DecodeTable& decodeTable() {
    static const DecodeTable table;
    return table;
}

const EncodeTable& encodeTable() {
    static const EncodeTable table;
    return table;
}

// The platform converter drops the Unicode tag characters where it cannot
// encode them instead of failing on them.
bool isTagCharacter(char32_t c) {
    return c >= 0xE0000 && c < 0xE0080;
}

char32_t combine(char16_t high, char16_t low) {
    return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (low - 0xDC00u);
}

} // namespace

std::size_t ansiToUtf16(std::string_view bytes, char16_t* const out) {
    // At most one unit per byte: a pair makes one, anything else one per byte.
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = in + bytes.size();
    char16_t* next = out;
    // The code page is ASCII below 0x80, as every Windows ANSI code page is:
    // text of those bytes alone (digits, dates, most commands) needs no table.
    while (in != end && *in < 0x80) {
        *next++ = *in++;
    }
    if (in == end) {
        return static_cast<std::size_t>(next - out);
    }
    const DecodeTable& table = decodeTable();
    while (in != end) {
        const unsigned char byte = *in++;
        char16_t unit = byte;
        if (byte >= 0x80) {
            unit = table.single(byte);
            if (unit == kNoUnit) {
                // A lead byte that does not make a pair with the next byte
                // spoils only itself; the next byte starts afresh.
                unit = u'\uFFFD';
                if (in != end) {
                    const char16_t pair = table.pair(byte, *in);
                    if (pair != kNoUnit) {
                        unit = pair;
                        ++in;
                    }
                }
            }
        }
        *next++ = unit;
    }
    return static_cast<std::size_t>(next - out);
}

std::u16string ansiToUtf16(std::string_view bytes) {
    std::u16string text(bytes.size(), u'\0');
    text.resize(ansiToUtf16(bytes, text.data()));
    return text;
}

std::string utf16ToAnsi(std::u16string_view text) {
    // At most two bytes per unit: a surrogate pair makes one byte or none.
    std::string bytes(text.size() * 2, '\0');
    const char16_t* in = text.data();
    const char16_t* const end = in + text.size();
    char* out = bytes.data();
    while (in != end && *in < 0x80) {
        *out++ = static_cast<char>(*in++);
    }
    if (in != end) {
        const EncodeTable& table = encodeTable();
        while (in != end) {
            const char16_t unit = *in++;
            if (unit < 0x80) {
                *out++ = static_cast<char>(unit);
                continue;
            }
            if (isSurrogate(unit)) {
                // No character beyond the BMP is in the code page: a pair
                // becomes one '?' like one unencodable character, and so does
                // a lone half.
                if (isHighSurrogate(unit) && in != end && isLowSurrogate(*in)) {
                    if (isTagCharacter(combine(unit, *in++))) {
                        continue;
                    }
                }
                *out++ = '?';
                continue;
            }
            const std::uint16_t entry = table.entry(unit);
            if (entry == 0) {
                *out++ = '?';
            } else if (entry < 0x100) {
                *out++ = static_cast<char>(entry);
            } else {
                *out++ = static_cast<char>(entry >> 8);
                *out++ = static_cast<char>(entry & 0xFF);
            }
        }
    }
    bytes.resize(static_cast<std::size_t>(out - bytes.data()));
    return bytes;
}

std::string utf8ToAnsi(std::string_view utf8) {
    return utf16ToAnsi(utf8ToUtf16(utf8));
}

std::string ansiToUtf8(std::string_view bytes) {
    return utf16ToUtf8(ansiToUtf16(bytes));
}

// UTF-8 needs no tables. Both directions give what the platform converter
// gave, invalid input included, which was checked against it for every
// sequence of up to four bytes and every surrogate pair.
std::string utf16ToUtf8(std::u16string_view text) {
    // At most three bytes per unit: a pair of two makes four.
    std::string utf8(text.size() * 3, '\0');
    char* out = utf8.data();
    auto put = [&out](char32_t value) { *out++ = static_cast<char>(value); };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (isSurrogate(c)) {
            if (isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
                c = combine(text[i], text[i + 1]);
                ++i;
            } else {
                c = U'\uFFFD'; // a lone half
            }
        }
        if (c < 0x80) {
            put(c);
        } else if (c < 0x800) {
            put(0xC0 | c >> 6);
            put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            put(0xE0 | c >> 12);
            put(0x80 | (c >> 6 & 0x3F));
            put(0x80 | (c & 0x3F));
        } else {
            put(0xF0 | c >> 18);
            put(0x80 | (c >> 12 & 0x3F));
            put(0x80 | (c >> 6 & 0x3F));
            put(0x80 | (c & 0x3F));
        }
    }
    utf8.resize(static_cast<std::size_t>(out - utf8.data()));
    return utf8;
}

std::u16string utf8ToUtf16(std::string_view utf8) {
    // At most one unit per byte: a four-byte sequence makes two.
    std::u16string text(utf8.size(), u'\0');
    char16_t* out = text.data();
    const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t size = utf8.size();
    // Whether the byte `offset` after the lead exists and lies in [low, high].
    auto follows = [&](std::size_t i, std::size_t offset, unsigned low = 0x80,
                       unsigned high = 0xBF) {
        return i + offset < size && in[i + offset] >= low && in[i + offset] <= high;
    };
    std::size_t i = 0;
    while (i < size) {
        const unsigned lead = in[i];
        char32_t c = 0;
        std::size_t length = 0;
        // Only well-formed sequences: no overlong forms, no surrogates, nothing
        // beyond U+10FFFF.
        if (lead < 0x80) {
            c = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF && follows(i, 1)) {
            c = (lead & 0x1Fu) << 6;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF &&
                   follows(i, 1, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF) &&
                   follows(i, 2)) {
            c = (lead & 0x0Fu) << 12;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4 &&
                   follows(i, 1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF) &&
                   follows(i, 2) && follows(i, 3)) {
            c = (lead & 0x07u) << 18;
            length = 4;
        }
        if (length == 0) {
            // One U+FFFD per byte of a malformed sequence: its lead fails
            // here, and each continuation byte after it fails on its own.
            *out++ = u'\uFFFD';
            ++i;
            continue;
        }
        for (std::size_t k = 1; k < length; ++k) {
            c |= static_cast<char32_t>(in[i + k] & 0x3F) << (6 * (length - 1 - k));
        }
        if (c >= 0x10000) {
            *out++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            *out++ = static_cast<char16_t>(c);
        }
        i += length;
    }
    text.resize(static_cast<std::size_t>(out - text.data()));
    return text;
}

} // namespace codepage
