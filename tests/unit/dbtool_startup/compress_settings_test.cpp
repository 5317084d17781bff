/*
 * Tests databasePassword, which reads Password from the Database section of the settings file in a
 * given folder and returns it as UTF-8. When the file, the section or the key is missing, it falls
 * back to the shipped password. The cases cover section and key names in another case, GBK bytes,
 * UTF-16 with a byte order mark, and an empty value.
 */
#include "case_label.h"
#include "dbtool/core/compress_settings.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

using test_files::ScratchDir;

// The shipped password expected whenever no entry is found.
constexpr const char* kShipped = "kelpie7391";

struct PasswordCase {
    std::string label;
    std::string fileBytes; // compress.ini as written
    std::string expected;  // UTF-8
};

void PrintTo(const PasswordCase& password, std::ostream* out) {
    *out << password.label;
}

// A missing section or key gives the shipped password, but a key that is present with an empty
// value gives the empty string.
const PasswordCase kPasswordCases[] = {
    {"OtherSectionOnly", "[Other]\r\nPassword=nope\r\n", kShipped},
    {"OtherKeyOnly", "[Database]\r\nUser=admin\r\n", kShipped},
    {"Ansi", "[Database]\r\nPassword=s3cret\r\n", "s3cret"},
    // GBK bytes of 口令 come back as UTF-8, which the engine takes.
    {"GbkText", "[Database]\r\nPassword=\xBF\xDA\xC1\xEE\r\n", "口令"},
    {"SectionAndKeyInOtherCase", "[DATABASE]\npassword=Mixed\n", "Mixed"},
    {"Utf16WithByteOrderMark", test_files::utf16LeFile(u"[Database]\r\nPassword=密码9\r\n"),
     "密码9"},
    // Present but empty: the databases have no password.
    {"EmptyValue", "[Database]\r\nPassword=\r\n", ""},
};

class DatabasePasswordTest : public testing::TestWithParam<PasswordCase> {};

TEST_P(DatabasePasswordTest, ReadFromTheSettingsFileBesideTheProgram) {
    const ScratchDir dir;
    dir.write(dbtool::kSettingsFileName, GetParam().fileBytes);
    // Only the folder is passed; the file is looked up as kSettingsFileName inside it.
    EXPECT_EQ(dbtool::databasePassword(dir.path()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(CompressSettings, DatabasePasswordTest, testing::ValuesIn(kPasswordCases),
                         ByLabel());

TEST(DatabasePasswordTest, ShippedPasswordWithoutASettingsFile) {
    const ScratchDir dir;
    EXPECT_EQ(dbtool::databasePassword(dir.path()), kShipped);
}

} // namespace
