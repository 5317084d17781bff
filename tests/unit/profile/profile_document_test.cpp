/*
 * Tests ProfileDocument, the parsed form of a profile file. parse takes the raw bytes and the
 * encoding to assume when no byte order mark says otherwise. It sorts each line into a section
 * header, an entry or another line, and keeps the line's raw bytes. toBytes must give back exactly
 * the input, including mixed line ends, invalid multibyte sequences, NUL bytes and a stray byte
 * after UTF-16 text. A second test checks line kinds and that section and entry lookup ignore
 * letter case.
 */
#include "case_label.h"
#include "profile/profile_document.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace {

using profile::LineKind;
using profile::PlainEncoding;
using profile::ProfileDocument;
using profile::TextEncoding;

// A later write changes one line and serialises the document; every other
// byte must come out as it went in, broken encodings and odd line ends included.
struct RoundTripCase {
    const char* label;
    std::string bytes;
    // plain is the encoding assumed for files without a byte order mark. encoding is what
    // detection must report.
    PlainEncoding plain;
    TextEncoding encoding;
};

std::ostream& operator<<(std::ostream& out, const RoundTripCase& roundTripCase) {
    return out << roundTripCase.label;
}

class ProfileDocumentRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(ProfileDocumentRoundTrip, BytesComeBackUnchanged) {
    const RoundTripCase& c = GetParam();
    // A byte order mark overrides the plain choice. For example, Utf16BeBomOnly is given Utf8 but
    // is detected as UTF-16 big-endian.
    const auto document = ProfileDocument::parse(c.bytes, c.plain);
    EXPECT_EQ(document.encoding(), c.encoding);
    // Comparing raw bytes makes any normalisation of line ends, decoding or padding show up as a
    // failure.
    EXPECT_EQ(document.toBytes(), c.bytes);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Files, ProfileDocumentRoundTrip, testing::Values(
    RoundTripCase{"MixedLineEnds", "; note\r\n\r\n[System]\rKey = \"v\" \n\n\r\rtail",
                  PlainEncoding::Ansi, TextEncoding::Ansi},
    RoundTripCase{"InvalidGbk", "[S]\nK=\x81\n\xFF\x80\x81\r\n", PlainEncoding::Ansi,
                  TextEncoding::Ansi},
    RoundTripCase{"NulBytes", std::string("[S]\nK=a\0b\n", 10), PlainEncoding::Ansi,
                  TextEncoding::Ansi},
    RoundTripCase{"Utf8WithBom", "\xEF\xBB\xBF[S]\r\nK=\xE5\xBC\x80\r\n", PlainEncoding::Utf8,
                  TextEncoding::Utf8},
    RoundTripCase{"Utf16LeOddTail", test_files::utf16LeFile(u"[S]\r\nK=v\r") + "x",
                  PlainEncoding::Ansi, TextEncoding::Utf16Le},
    RoundTripCase{"Utf16BeBomOnly", "\xFE\xFF", PlainEncoding::Utf8, TextEncoding::Utf16Be}),
    ByLabel());
// clang-format on

TEST(ProfileDocumentTest, LinesKeepTheirKindAndPlace) {
    // Five lines come out: the final CR LF ends the blank line and starts no sixth line, and that
    // blank line counts as Other.
    const auto document =
        ProfileDocument::parse("Top=0\r\n[System]\r\n; note\r\nKey=v\r\n\r\n", PlainEncoding::Ansi);
    ASSERT_EQ(document.lines().size(), 5u);
    EXPECT_EQ(document.lines()[0].kind, LineKind::Entry);
    EXPECT_EQ(document.lines()[1].kind, LineKind::Section);
    EXPECT_EQ(document.lines()[2].kind, LineKind::Other);
    EXPECT_EQ(document.lines()[3].kind, LineKind::Entry);
    EXPECT_EQ(document.lines()[4].kind, LineKind::Other);
    EXPECT_EQ(document.findSection(u"system"), 1u);
    EXPECT_EQ(document.findEntry(u"System", u"KEY"), 3u);
    // Top=0 comes before any header, so it belongs to no section.
    EXPECT_EQ(document.findEntry(u"System", u"Top"), std::nullopt);
    // raw holds the line without its line end.
    EXPECT_EQ(document.lines()[3].raw, "Key=v");
}

} // namespace
