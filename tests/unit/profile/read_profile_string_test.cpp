/*
 * Tests readProfileString, which looks up a value by section and key in a profile file and returns
 * the caller's default when the file, section or key is absent. The parameterised cases each write
 * one file into a scratch folder and compare the lookup with the expected text. They are grouped
 * by lookup rules, line end styles and encodings, and look up System and Key unless a case says
 * otherwise. The fixture tests cover files that cannot be read, size and length limits, rereading
 * after a change, and choosing between GBK and UTF-8 for files without a byte order mark.
 */
#include "case_label.h"
#include "profile/profile_file.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using profile::PlainEncoding;
using profile::readProfileString;
using test_files::ScratchDir;
using test_files::utf16LeFile;

// A marker that no case's file contains, so a returned default can be told apart from a found
// value.
constexpr std::u16string_view kDefault = u"<default>";

struct ReadCase {
    const char* label;
    std::string file;
    std::u16string expected;
    // These defaults give most cases a shorter form.
    std::u16string section = u"System";
    std::u16string key = u"Key";
};

std::ostream& operator<<(std::ostream& out, const ReadCase& readCase) {
    return out << readCase.label;
}

// Each test gets its own scratch folder.
class ReadProfileStringCases : public testing::TestWithParam<ReadCase> {
protected:
    ScratchDir dir_;
};

TEST_P(ReadProfileStringCases, ReadsLikeTheWindowsFunction) {
    const ReadCase& c = GetParam();
    const auto file = dir_.write("settings.ini", c.file);
    // Lookup rules: names match without regard to case or surrounding blanks. The value is split
    // at the first equals sign and trimmed, and then loses one pair of matching quotes. Only the
    // first section of a name and the first matching key count. A line without an equals sign, or
    // one starting with a semicolon, is no entry. An empty value gives an empty string, not the
    // default.
    EXPECT_EQ(readProfileString(file, c.section, c.key, kDefault), c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lookup, ReadProfileStringCases, testing::Values(
    ReadCase{"MissingSection", "[Other]\nKey=1\n", std::u16string(kDefault)},
    ReadCase{"MissingKey", "[System]\nOther=1\n", std::u16string(kDefault)},
    ReadCase{"EmptyFile", "", std::u16string(kDefault)},
    ReadCase{"EmptyValueIsNotTheDefault", "[System]\nKey=\n", u""},
    ReadCase{"BlankValueIsEmpty", "[System]\nKey= \t \n", u""},
    ReadCase{"NamesIgnoreCase", "[sYsTeM]\nkEY=v\n", u"v"},
    ReadCase{"LookupNamesIgnoreCase", "[System]\nKey=v\n", u"v", u"SYSTEM", u"key"},
    ReadCase{"BlanksAroundNamesAndValue", "  [ System ]\t\n\t Key \t=\t a  b \t\n", u"a  b"},
    ReadCase{"SplitAtFirstEquals", "[System]\nKey = a=b\n", u"a=b"},
    ReadCase{"DoubleQuotesRemoved", "[System]\nKey=\"  quoted  \"\n", u"  quoted  "},
    ReadCase{"SingleQuotesRemoved", "[System]\nKey='x'\n", u"x"},
    ReadCase{"QuotesAfterTrimming", "[System]\nKey=  \"x\"  \n", u"x"},
    ReadCase{"EmptyQuotes", "[System]\nKey=\"\"\n", u""},
    ReadCase{"UnmatchedQuotesKept", "[System]\nKey=\"x'\n", u"\"x'"},
    ReadCase{"LoneQuoteKept", "[System]\nKey=\"\n", u"\""},
    ReadCase{"InnerQuotesKept", "[System]\nKey=a\"b\"\n", u"a\"b\""},
    ReadCase{"TextAfterHeaderIgnored", "[System] trailing\nKey=v\n", u"v"},
    ReadCase{"CommentIsNoKey", "[System]\n;Key=commented\nKey=real\n", u"real"},
    ReadCase{"LineWithoutEqualsIsNoKey", "[System]\nKey\n", std::u16string(kDefault)},
    ReadCase{"KeysOutsideAnySectionIgnored", "Key=outside\n[System]\nOther=1\n",
             std::u16string(kDefault)},
    ReadCase{"KeysOfNextSectionNotSeen", "[System]\n[Next]\nKey=1\n", std::u16string(kDefault)},
    ReadCase{"FirstKeyWins", "[System]\nKey=first\nkey=second\n", u"first"},
    ReadCase{"FirstSectionWins", "[System]\nKey=first\n[System]\nKey=second\n", u"first"},
    ReadCase{"LaterDuplicateSectionNotSearched", "[System]\nA=1\n[system]\nKey=second\n",
             std::u16string(kDefault)},
    ReadCase{"HeaderWithoutBracketKeepsSection", "[System]\n[Broken\nKey=v\n", u"v"}), ByLabel());

// CR alone, LF alone and CR LF each end a line, also mixed within one file. A last line without a
// break still counts.
INSTANTIATE_TEST_SUITE_P(LineEnds, ReadProfileStringCases, testing::Values(
    ReadCase{"CrLf", "[System]\r\nA=1\r\nKey=v\r\n", u"v"},
    ReadCase{"LfOnly", "[System]\nA=1\nKey=v\n", u"v"},
    ReadCase{"CrOnly", "[System]\rA=1\rKey=v\rB=2", u"v"},
    ReadCase{"Mixed", "[System]\r\nA=1\rKey=v\nB=2\r\n", u"v"},
    ReadCase{"NoFinalLineEnd", "[System]\r\nKey=v", u"v"}), ByLabel());

// Files without a byte order mark are decoded as GBK. An invalid byte becomes U+FFFD and the rest
// of the value is kept. A byte order mark selects UTF-16 in either byte order. The big-endian case
// gives the string length 16 so that its embedded NUL bytes are kept.
INSTANTIATE_TEST_SUITE_P(Encodings, ReadProfileStringCases, testing::Values(
    ReadCase{"GbkValue", "[System]\r\nDebugMode=\xBF\xAA\r\n", u"开", u"System", u"DebugMode"},
    ReadCase{"GbkNames", "[\xB2\xE2\xCA\xD4]\nKey\xBF\xAA=\xB7\xF1\n", u"否", u"测试", u"Key开"},
    // A trail byte of 0x5D (']') belongs to its character, not to the syntax.
    ReadCase{"GbkTrailByteLooksLikeBracket", "[\x81\x5D]\nKey=v\n", u"v", u"\u4E5A"},
    ReadCase{"InvalidGbkKeepsTheRest", "[System]\nKey=a\xFF" "b\n", u"a\uFFFDb"},
    ReadCase{"Utf16LeWithBom", utf16LeFile(u"[System]\r\nDebugMode=开\r\n"), u"开", u"System",
             u"DebugMode"},
    ReadCase{"Utf16BeWithBom", std::string("\xFE\xFF\0[\0S\0]\0\n\0K\0=\x5F\x00", 16), u"开",
             u"S", u"K"},
    ReadCase{"Utf16LeCrOnly", utf16LeFile(u"[System]\rKey=v\r"), u"v"}), ByLabel());
// clang-format on

class ReadProfileStringTest : public testing::Test {
protected:
    ScratchDir dir_;
};

TEST_F(ReadProfileStringTest, MissingFileGivesDefaultAndStaysMissing) {
    const auto file = dir_.path() / "absent.ini";
    // A missing file gives the default and is not created by the read.
    EXPECT_EQ(readProfileString(file, u"System", u"Key", kDefault), kDefault);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ReadProfileStringTest, FolderInsteadOfFileGivesDefault) {
    // A folder cannot be read as a file, so the lookup falls back to the default.
    EXPECT_EQ(readProfileString(dir_.path(), u"System", u"Key", kDefault), kDefault);
}

TEST_F(ReadProfileStringTest, OversizedFileGivesDefault) {
    std::string content = "[System]\nKey=v\n";
    // Padding with spaces keeps the key readable and makes the file exactly one byte over
    // kMaxFileSize, so only the size limit can explain getting the default.
    content.resize(profile::kMaxFileSize + 1, ' ');
    const auto file = dir_.write("huge.ini", content);
    EXPECT_EQ(readProfileString(file, u"System", u"Key", kDefault), kDefault);
}

// The second read sees the rewritten file, so no earlier content is served from a cache.
TEST_F(ReadProfileStringTest, EveryReadSeesTheFileAsItIsNow) {
    const auto file = dir_.write("settings.ini", "[System]\nKey=old\n");
    EXPECT_EQ(readProfileString(file, u"System", u"Key", kDefault), u"old");
    dir_.write("settings.ini", "[System]\nKey=new\n");
    EXPECT_EQ(readProfileString(file, u"System", u"Key", kDefault), u"new");
}

TEST_F(ReadProfileStringTest, LongValuesAreCutTo2047CodeUnits) {
    for (std::size_t length : {std::size_t{2047}, std::size_t{2048}, std::size_t{5000}}) {
        SCOPED_TRACE(length);
        const std::string value(length, 'x');
        const auto file = dir_.write("long.ini", "[System]\nKey=" + value + "\n");
        // std::min caps the expected length: a value of kMaxValueLength comes back whole, and
        // longer ones come back cut to that many code units.
        EXPECT_EQ(readProfileString(file, u"System", u"Key", kDefault),
                  std::u16string(std::min(length, profile::kMaxValueLength), u'x'));
    }
}

TEST_F(ReadProfileStringTest, CutCountsCharactersNotGbkBytes) {
    std::string value;
    // 3000 two-byte characters make 6000 bytes. Getting kMaxValueLength characters back shows the
    // cut is applied after decoding; a cut counted in bytes would give half as many.
    for (int i = 0; i < 3000; ++i) {
        value += "\xBF\xAA"; // 开
    }
    const auto file = dir_.write("long.ini", "[System]\nKey=" + value + "\n");
    EXPECT_EQ(readProfileString(file, u"System", u"Key", kDefault),
              std::u16string(profile::kMaxValueLength, u'开'));
}

TEST_F(ReadProfileStringTest, LongDefaultIsCutToo) {
    const std::u16string longDefault(3000, u'd');
    // A missing file returns the default, which is cut to the same limit as a read value.
    EXPECT_EQ(readProfileString(dir_.path() / "absent.ini", u"System", u"Key", longDefault),
              std::u16string(profile::kMaxValueLength, u'd'));
}

struct Utf8Case {
    const char* label;
    std::string file;
};

std::ostream& operator<<(std::ostream& out, const Utf8Case& utf8Case) {
    return out << utf8Case.label;
}

class Utf8ProfileCases : public testing::TestWithParam<Utf8Case> {
protected:
    ScratchDir dir_;
};

// With PlainEncoding::Utf8 all three files give the same text. A UTF-8 byte order mark is skipped,
// and UTF-16 is still detected by its mark.
TEST_P(Utf8ProfileCases, ReadsTheSameText) {
    const auto file = dir_.write("sim.ini", GetParam().file);
    EXPECT_EQ(readProfileString(file, u"card", u"name", kDefault, PlainEncoding::Utf8),
              u"测试样例");
}

INSTANTIATE_TEST_SUITE_P(
    Utf8Files, Utf8ProfileCases,
    testing::Values(Utf8Case{"WithoutBom", "[card]\nname=测试样例\n"},
                    Utf8Case{"BomSkipped", "\xEF\xBB\xBF[card]\nname=测试样例\n"},
                    Utf8Case{"Utf16StillWins", utf16LeFile(u"[card]\nname=测试样例\n")}),
    ByLabel());

TEST_F(ReadProfileStringTest, Utf8FileReadAsAnsiIsNotUtf8) {
    // The same bytes mean something else in GBK; the caller chooses.
    const auto file = dir_.write("sim.ini", "[card]\nname=测试样例\n");
    // Without the Utf8 argument the same bytes are decoded as GBK.
    EXPECT_NE(readProfileString(file, u"card", u"name", kDefault), u"测试样例");
}

} // namespace
