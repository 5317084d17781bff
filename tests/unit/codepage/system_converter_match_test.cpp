// The conversions must give, for every input, valid or not, what converting
// with the platform converter gave: the whole text in one go and, after each
// failure, one replacement and a step of one input unit (a surrogate pair
// counts as one). That algorithm is kept here, apart from the library, as the
// reference every case is compared with.
#include "codepage/ansi_codepage.h"

#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <iconv.h>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using namespace std::string_literals;

class Reference {
public:
    Reference(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error(std::string("no converter from ") + from + " to " + to);
        }
    }
    ~Reference() { iconv_close(cd_); }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    std::string convert(std::string_view input, std::size_t unitSize,
                        std::string_view replacement) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        while (inLeft > 0) {
            char buffer[4096];
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t rc = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
            out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
            if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) {
                continue;
            }
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            out.append(replacement);
            std::size_t skip = unitSize;
            if (unitSize == 2 && inLeft >= 4) {
                const char16_t unit = unitAt(in), next = unitAt(in + 2);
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

    static char16_t unitAt(const char* bytes) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[0]) |
                                     static_cast<unsigned char>(bytes[1]) << 8);
    }

private:
    iconv_t cd_;
};

std::string toLe(std::u16string_view text) {
    std::string bytes(text.size() * 2, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    return bytes;
}

std::u16string fromLe(std::string_view bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = Reference::unitAt(bytes.data() + 2 * i);
    }
    return text;
}

const std::string kReplacementLe = toLe(u"\uFFFD");

std::u16string referenceAnsiToUtf16(std::string_view bytes) {
    static Reference reference("UTF-16LE", "CP936");
    return fromLe(reference.convert(bytes, 1, kReplacementLe));
}

std::string referenceUtf16ToAnsi(std::u16string_view text) {
    static Reference reference("CP936", "UTF-16LE");
    return reference.convert(toLe(text), 2, "?");
}

std::u16string referenceUtf8ToUtf16(std::string_view bytes) {
    static Reference reference("UTF-16LE", "UTF-8");
    return fromLe(reference.convert(bytes, 1, kReplacementLe));
}

std::string referenceUtf16ToUtf8(std::u16string_view text) {
    static Reference reference("UTF-8", "UTF-16LE");
    return reference.convert(toLe(text), 2, "\xEF\xBF\xBD");
}

std::string hex(std::string_view bytes) {
    std::string out;
    char digits[4];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", c);
        out += digits;
    }
    return out;
}

std::string hex(std::u16string_view text) {
    std::string out;
    char digits[6];
    for (char16_t c : text) {
        std::snprintf(digits, sizeof digits, "%04X ", static_cast<unsigned>(c));
        out += digits;
    }
    return out;
}

// Compares one input with the reference; stops a test from reporting more
// than a screenful once something is wrong.
class Comparison {
public:
    template <typename Input, typename Output>
    void check(const Input& input, const Output& actual, const Output& expected) {
        if (actual != expected && ++mismatches_ <= 10) {
            ADD_FAILURE() << "input " << hex(input) << "\n  gives    " << hex(actual)
                          << "\n  expected " << hex(expected);
        }
    }
    bool failed() const { return mismatches_ > 10; }

private:
    int mismatches_ = 0;
};

void checkDecode(Comparison& comparison, const std::string& bytes) {
    comparison.check(bytes, codepage::ansiToUtf16(bytes), referenceAnsiToUtf16(bytes));
}

void checkEncode(Comparison& comparison, const std::u16string& text) {
    comparison.check(text, codepage::utf16ToAnsi(text), referenceUtf16ToAnsi(text));
}

void checkUtf8Decode(Comparison& comparison, const std::string& bytes) {
    comparison.check(bytes, codepage::utf8ToUtf16(bytes), referenceUtf8ToUtf16(bytes));
}

void checkUtf8Encode(Comparison& comparison, const std::u16string& text) {
    comparison.check(text, codepage::utf16ToUtf8(text), referenceUtf16ToUtf8(text));
}

TEST(SystemConverterMatchTest, EveryByteAndBytePairDecodes) {
    Comparison comparison;
    for (int first = 0; first < 0x100 && !comparison.failed(); ++first) {
        checkDecode(comparison, std::string(1, static_cast<char>(first)));
        if (first < 0x80) {
            continue;
        }
        for (int second = 0; second < 0x100; ++second) {
            checkDecode(comparison, {static_cast<char>(first), static_cast<char>(second)});
        }
    }
}

TEST(SystemConverterMatchTest, EveryUnitAloneEncodes) {
    Comparison comparison;
    for (char32_t unit = 0; unit < 0x10000 && !comparison.failed(); ++unit) {
        const std::u16string text(1, static_cast<char16_t>(unit));
        checkEncode(comparison, text);
        checkUtf8Encode(comparison, text);
    }
}

// Surrogate pairs: every high surrogate before the first, the last and a few
// other low ones, and every low one after a few high ones, among them the one
// of the tag characters (U+E0000 to U+E007F), which the platform converter
// drops rather than fails on.
TEST(SystemConverterMatchTest, SurrogatePairsEncode) {
    auto pairs = [](char16_t high, char16_t low) { return std::u16string{high, low, u'a'}; };
    Comparison comparison;
    for (char16_t high = 0xD800; high < 0xDC00; ++high) {
        for (char16_t low : {0xDC00, 0xDC01, 0xDC7F, 0xDC80, 0xDE00, 0xDFFF}) {
            checkEncode(comparison, pairs(high, low));
            checkUtf8Encode(comparison, pairs(high, low));
        }
    }
    for (char16_t low = 0xDC00; low < 0xE000; ++low) {
        for (char16_t high : {0xD800, 0xD83D, 0xDB3F, 0xDB40, 0xDB41, 0xDBFF}) {
            checkEncode(comparison, pairs(high, low));
            checkUtf8Encode(comparison, pairs(high, low));
        }
    }
}

TEST(SystemConverterMatchTest, SurrogatesOutOfOrderEncode) {
    const std::u16string cases[] = {
        u"\xD83D"s,
        u"a\xD83D"s,
        u"\xD83Dz"s,
        u"\xDE00"s,
        u"\xDE00\xD83D"s,
        u"\xD83D\xD83D\xDE00"s,
        u"\xDE00\xDE00"s,
        u"\xD83D\x5F00"s,
        u"\xDB40\xDC01\xD83D"s,
        u"\xDB40\xDC7Fz\xDB40\xDC80"s,
    };
    Comparison comparison;
    for (const auto& text : cases) {
        checkEncode(comparison, text);
        checkUtf8Encode(comparison, text);
    }
}

// Texts of runs of lead bytes, trail bytes, ASCII and the odd bytes, where a
// failed pair shifts where the following pairs start.
TEST(SystemConverterMatchTest, RandomBytesDecode) {
    std::mt19937 random(936);
    const std::string odd = "\x00\x40\x7E\x7F\x80\x81\xA0\xA1\xFE\xFF"s;
    auto byte = [&]() -> char {
        switch (random() % 5) {
        case 0:
            return static_cast<char>(random() % 0x80);
        case 1:
        case 2:
            return static_cast<char>(0x81 + random() % 0x7E);
        case 3:
            return static_cast<char>(0x80 + random() % 0x80);
        default:
            return odd[random() % odd.size()];
        }
    };
    Comparison comparison;
    for (int n = 0; n < 30000 && !comparison.failed(); ++n) {
        std::string bytes(random() % 41, '\0');
        for (char& c : bytes) {
            c = byte();
        }
        checkDecode(comparison, bytes);
        checkUtf8Decode(comparison, bytes);
    }
}

// Random texts encode; the same texts in UTF-8 with some bytes changed decode.
TEST(SystemConverterMatchTest, RandomTextConverts) {
    std::mt19937 random(936);
    auto unit = [&]() -> char16_t {
        switch (random() % 6) {
        case 0:
            return static_cast<char16_t>(random() % 0x80);
        case 1:
            return static_cast<char16_t>(0x4E00 + random() % 0x5200); // CJK
        case 2:
            return static_cast<char16_t>(0xD800 + random() % 0x800); // surrogates
        case 3:
            return random() % 2 ? u'\xDB40' : static_cast<char16_t>(0xDC00 + random() % 0x100);
        default:
            return static_cast<char16_t>(random() % 0x10000);
        }
    };
    Comparison comparison;
    for (int n = 0; n < 20000 && !comparison.failed(); ++n) {
        std::u16string text(random() % 41, u'\0');
        for (char16_t& c : text) {
            c = unit();
        }
        checkEncode(comparison, text);
        checkUtf8Encode(comparison, text);
        std::string utf8 = referenceUtf16ToUtf8(text);
        for (std::size_t changes = random() % 3; changes > 0 && !utf8.empty(); --changes) {
            utf8[random() % utf8.size()] = static_cast<char>(random());
        }
        checkUtf8Decode(comparison, utf8);
    }
}

// Every lead byte before every byte, then nothing, continuation bytes or a
// byte that ends the sequence: overlong forms, surrogates, values beyond
// U+10FFFF, sequences cut short and the old five- and six-byte forms.
TEST(SystemConverterMatchTest, Utf8SequencesDecode) {
    const std::string tails[] = {
        ""s, "\x80"s, "\xBF\xBF"s, "\x80\x80\x80\x80"s, "A"s, "\x80\x41"s, "\xC0"s,
    };
    Comparison comparison;
    for (int lead = 0x80; lead < 0x100 && !comparison.failed(); ++lead) {
        for (int second = 0; second < 0x100; ++second) {
            for (const auto& tail : tails) {
                checkUtf8Decode(comparison,
                                std::string{static_cast<char>(lead), static_cast<char>(second)} +
                                    tail);
            }
        }
    }
}

} // namespace
