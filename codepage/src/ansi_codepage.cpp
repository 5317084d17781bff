#include "codepage/ansi_codepage.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <map>
#include <memory>
#include <stdexcept>

namespace codepage {
namespace {

// GBK as glibc names it; CP936 is the same table plus 0x80 for the euro sign,
// which is what Windows does, so prefer it.
constexpr const char* kAnsiName = "CP936";

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("text conversion from ") + from + " to " + to +
                                     " is not available on this system");
        }
    }
    ~Converter() { iconv_close(cd_); }

    // Back to the initial state, whatever an earlier conversion left.
    void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts as much as possible; returns the number of input bytes that could
    // not be converted at the current position (0 when everything went through).
    // `out` receives the converted bytes.
    size_t convertSome(const char*& in, size_t& inLeft, std::string& out) {
        char buffer[4096];
        while (inLeft > 0) {
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            size_t rc = iconv(cd_, const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
            out.append(buffer, static_cast<size_t>(outPtr - buffer));
            if (rc != static_cast<size_t>(-1)) {
                continue;
            }
            if (errno == E2BIG) {
                continue;
            }
            iconv(cd_, nullptr, nullptr, nullptr, nullptr); // reset shift state
            return 1;
        }
        return 0;
    }

private:
    iconv_t cd_;
};

void appendUtf16Le(std::string& bytes, char16_t c) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
}

std::u16string fromUtf16LeBytes(const std::string& bytes) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return text;
}

// Converts `input` from `from` to `to`; each unconvertible input unit (of
// `unitSize` bytes) is replaced by `replacement` (already in the target encoding).
// Opening a converter loads and sets up its tables, which costs more than most
// conversions here (a log line, a card field); each thread keeps the few it uses.
Converter& converterFor(const char* to, const char* from) {
    thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<Converter>> cache;
    auto& slot = cache[{to, from}];
    if (!slot) {
        slot = std::make_unique<Converter>(to, from);
    }
    return *slot;
}

std::string convert(const char* to, const char* from, std::string_view input, size_t unitSize,
                    std::string_view replacement) {
    Converter& converter = converterFor(to, from);
    converter.reset();
    std::string out;
    out.reserve(input.size() * 2);
    const char* in = input.data();
    size_t inLeft = input.size();
    while (inLeft > 0) {
        if (converter.convertSome(in, inLeft, out) == 0) {
            break;
        }
        out.append(replacement);
        // A surrogate pair that cannot be encoded is skipped whole, so it turns
        // into one replacement like one unencodable character would.
        size_t skip = unitSize;
        if (unitSize == 2 && inLeft >= 4) {
            auto unit = static_cast<char16_t>(static_cast<unsigned char>(in[0]) |
                                              (static_cast<unsigned char>(in[1]) << 8));
            auto next = static_cast<char16_t>(static_cast<unsigned char>(in[2]) |
                                              (static_cast<unsigned char>(in[3]) << 8));
            if (unit >= 0xD800 && unit < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
                skip = 4;
            }
        }
        skip = std::min(skip, inLeft);
        in += skip;
        inLeft -= skip;
    }
    return out;
}

std::string toUtf16LeBytes(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        appendUtf16Le(bytes, c);
    }
    return bytes;
}

// The code page is ASCII below 0x80, as every Windows ANSI code page is:
// text of those bytes alone (digits, dates, most commands) needs no
// converter.
bool isAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isAscii(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

} // namespace

std::u16string ansiToUtf16(std::string_view bytes) {
    if (isAscii(bytes)) {
        return std::u16string(bytes.begin(), bytes.end());
    }
    std::string replacement;
    appendUtf16Le(replacement, u'\uFFFD');
    return fromUtf16LeBytes(convert("UTF-16LE", kAnsiName, bytes, 1, replacement));
}

std::string utf16ToAnsi(std::u16string_view text) {
    if (isAscii(text)) {
        return std::string(text.begin(), text.end());
    }
    return convert(kAnsiName, "UTF-16LE", toUtf16LeBytes(text), 2, "?");
}

std::string utf8ToAnsi(std::string_view utf8) {
    return utf16ToAnsi(utf8ToUtf16(utf8));
}

std::string ansiToUtf8(std::string_view bytes) {
    return utf16ToUtf8(ansiToUtf16(bytes));
}

std::string utf16ToUtf8(std::u16string_view text) {
    return convert("UTF-8", "UTF-16LE", toUtf16LeBytes(text), 2, "\xEF\xBF\xBD");
}

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::string replacement;
    appendUtf16Le(replacement, u'\uFFFD');
    return fromUtf16LeBytes(convert("UTF-16LE", "UTF-8", utf8, 1, replacement));
}

} // namespace codepage
