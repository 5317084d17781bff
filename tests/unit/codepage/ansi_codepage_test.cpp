#include "codepage/ansi_codepage.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace std::string_literals;

TEST(AnsiCodepageTest, ChineseTextRoundTripsThroughGbk) {
    const std::u16string text = u"测试样例 ID:000000199001010000 演示省";
    const std::string gbk = codepage::utf16ToAnsi(text);
    EXPECT_EQ(gbk.substr(0, 8), "\xB2\xE2\xCA\xD4\xD1\xF9\xC0\xFD");
    EXPECT_EQ(codepage::ansiToUtf16(gbk), text);
    EXPECT_EQ(codepage::ansiToUtf8(codepage::utf8ToAnsi("开否")), "开否");
}

TEST(AnsiCodepageTest, NulBytesAreKept) {
    EXPECT_EQ(codepage::ansiToUtf16("a\0\xBF\xAA\0"s), u"a\0开\0"s);
    EXPECT_EQ(codepage::utf16ToAnsi(u"a\0b"s), "a\0b"s);
}

TEST(AnsiCodepageTest, InvalidBytesBecomeReplacementWithoutLosingTheRest) {
    EXPECT_EQ(codepage::ansiToUtf16("a\xFF"
                                    "b"),
              u"a\uFFFDb");
    // A lead byte whose partner is not a trail byte spoils only itself.
    EXPECT_EQ(codepage::ansiToUtf16("\x81 \xBF\xAA"), u"\uFFFD 开");
    EXPECT_EQ(codepage::ansiToUtf16("x\xBF"), u"x\uFFFD");
}

TEST(AnsiCodepageTest, UnencodableCharacterBecomesQuestionMark) {
    EXPECT_EQ(codepage::utf16ToAnsi(u"a\u0E01b"), "a?b");
    EXPECT_EQ(codepage::utf16ToAnsi(u"a\U0001F600b"), "a?b"); // a surrogate pair is one character
}

TEST(AnsiCodepageTest, SurrogatesOutsideAPairAreOneCharacterEach) {
    EXPECT_EQ(codepage::utf16ToAnsi(u"a\xD83Dz"), "a?z");
    EXPECT_EQ(codepage::utf16ToAnsi(u"\xDE00\xD83D\xD83D\xDE00"), "???");
    // The platform converter drops tag characters rather than replace them.
    EXPECT_EQ(codepage::utf16ToAnsi(u"a\U000E0041b"), "ab");
    EXPECT_EQ(codepage::utf16ToUtf8(u"\xDE00\xD83D\xD83D\xDE00"), "\uFFFD\uFFFD\U0001F600");
}

TEST(AnsiCodepageTest, Byte80IsTheEuroSign) {
    EXPECT_EQ(codepage::ansiToUtf16("\x80"), u"€");
    EXPECT_EQ(codepage::utf16ToAnsi(u"€"), "\x80");
}

// ASCII text skips the converter; each of its characters must still be its
// own byte, and a text with one byte beyond it must still convert whole.
TEST(AnsiCodepageTest, AsciiIsItsOwnCodePage) {
    for (int c = 0; c < 0x80; ++c) {
        SCOPED_TRACE(c);
        const std::string byte(1, static_cast<char>(c));
        const std::u16string unit(1, static_cast<char16_t>(c));
        EXPECT_EQ(codepage::ansiToUtf16(byte), unit);
        EXPECT_EQ(codepage::utf16ToAnsi(unit), byte);
        EXPECT_EQ(codepage::ansiToUtf16(byte + "\xBF\xAA"), unit + u"开");
        EXPECT_EQ(codepage::utf16ToAnsi(unit + u"开"), byte + "\xBF\xAA");
    }
}

} // namespace
