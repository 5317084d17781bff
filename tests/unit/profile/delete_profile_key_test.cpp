/*
 * Tests deleteProfileKey, which removes a key from a named section of a profile file and reports
 * whether anything was removed. Each parameterised case writes a file into a scratch folder and
 * deletes one key from AllowedOrigins. It then compares the file's raw bytes with the expected
 * content, so line ends, comments, other sections and UTF-16 text must come through unchanged. Two
 * more tests cover a missing file, which must not be created, and a read-only file, which must
 * throw ProfileWriteError and keep its content.
 */
#include "case_label.h"
#include "profile/profile_file.h"
#include "test_files.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace fs = std::filesystem;
using profile::deleteProfileKey;
using test_files::ScratchDir;
using test_files::utf16LeFile;

// Reads in binary mode, so CR LF pairs and UTF-16 bytes compare exactly as stored.
std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// removed is the expected return value. after is the whole file expected afterwards, byte for
// byte.
struct DeleteCase {
    const char* label;
    std::string before;
    std::u16string key;
    bool removed;
    std::string after;
};

class DeleteProfileKeyCases : public testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteProfileKeyCases, TakesOutTheKeyAndNothingElse) {
    const ScratchDir dir;
    const auto file = dir.write("Tavrel.InI", GetParam().before);
    // The same section name is used in every case. Only the key varies.
    EXPECT_EQ(deleteProfileKey(file, u"AllowedOrigins", GetParam().key), GetParam().removed);
    EXPECT_EQ(contentOf(file), GetParam().after);
}

// [Other] holds the same key as AllowedOrigins, so a delete that ignored sections would show up in
// the result.
const std::string kSections = "; admin\r\n[System]\r\nKey=1\r\n\r\n[AllowedOrigins]\r\n"
                              "https://a.example=allow\r\nhttps://b.example=deny\r\n\r\n[Other]\r\n"
                              "https://a.example=kept\r\n";

// The key matches regardless of letter case and of blanks around the equals sign, as
// KeyInOtherLetterCase and the "X = deny" line show. A removed line takes its own line end with
// it, and the lines before it keep theirs.
INSTANTIATE_TEST_SUITE_P(
    Lines, DeleteProfileKeyCases,
    testing::Values(
        DeleteCase{"OneEntryOfMany", kSections, u"https://a.example", true,
                   "; admin\r\n[System]\r\nKey=1\r\n\r\n[AllowedOrigins]\r\n"
                   "https://b.example=deny\r\n\r\n[Other]\r\nhttps://a.example=kept\r\n"},
        DeleteCase{"KeyInOtherLetterCase", kSections, u"HTTPS://B.example", true,
                   "; admin\r\n[System]\r\nKey=1\r\n\r\n[AllowedOrigins]\r\n"
                   "https://a.example=allow\r\n\r\n[Other]\r\nhttps://a.example=kept\r\n"},
        DeleteCase{"MissingKeyLeavesTheFile", kSections, u"https://c.example", false, kSections},
        // A second entry would otherwise take over as the decision.
        DeleteCase{"EveryEntryForTheKey", "[AllowedOrigins]\nx=allow\ny=deny\nX = deny\n", u"x",
                   true, "[AllowedOrigins]\ny=deny\n"},
        // Only the first section of a name is ever read.
        DeleteCase{"OnlyTheFirstSection",
                   "[AllowedOrigins]\r\nx=allow\r\n[AllowedOrigins]\r\nx=deny\r\n", u"x", true,
                   "[AllowedOrigins]\r\n[AllowedOrigins]\r\nx=deny\r\n"},
        DeleteCase{"LastLineWithoutBreak", "[AllowedOrigins]\r\ny=deny\r\nx=allow", u"x", true,
                   "[AllowedOrigins]\r\ny=deny\r\n"},
        DeleteCase{"Utf16File", utf16LeFile(u"[AllowedOrigins]\r\nx=allow\r\ny=deny\r\n"), u"x",
                   true, utf16LeFile(u"[AllowedOrigins]\r\ny=deny\r\n")}),
    ByLabel());

// A missing file reports false and is not created as a side effect.
TEST(DeleteProfileKeyTest, MissingFileStaysMissing) {
    const ScratchDir dir;
    EXPECT_FALSE(deleteProfileKey(dir.path() / "Tavrel.InI", u"AllowedOrigins", u"x"));
    EXPECT_FALSE(fs::exists(dir.path() / "Tavrel.InI"));
}

TEST(DeleteProfileKeyTest, ReadOnlyFileIsRefused) {
    const ScratchDir dir;
    const auto file = dir.write("Tavrel.InI", "[AllowedOrigins]\r\nx=allow\r\n");
    // Only read bits remain, so the owner has no write bit.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
    EXPECT_THROW(deleteProfileKey(file, u"AllowedOrigins", u"x"), profile::ProfileWriteError);
    // The refusal happens before anything in the file changes.
    EXPECT_EQ(contentOf(file), "[AllowedOrigins]\r\nx=allow\r\n");
}

} // namespace
