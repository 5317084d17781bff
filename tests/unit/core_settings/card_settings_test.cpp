/*
 * Checks that LoadSettings reads three keys of the [System] section, and gives each key its own
 * default when it is absent. The cases cover plain files, non-UTF-8 bytes, UTF-16LE text and a
 * file with only another section. Each SettingsCase writes its bytes into a ScratchDir, loads them
 * and compares all three fields, so every case spells out every expected value, defaults included.
 * The plain tests check that a missing file is never created and that settingsFilePath places the
 * file in the program's own folder.
 */
#include "case_label.h"
#include "core/card_settings.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace {

using test_files::ScratchDir;

// One file's raw bytes and the value each key should load to. The label is what gtest prints for
// the case.
struct SettingsCase {
    const char* label;
    std::string file;
    QString deviceType;
    QString connectType;
    QString debugMode;
};

std::ostream& operator<<(std::ostream& out, const SettingsCase& settingsCase) {
    return out << settingsCase.label;
}

class LoadSettingsCases : public testing::TestWithParam<SettingsCase> {
protected:
    ScratchDir dir_;
};

// A key missing from the file gets its default. A key that is present with an empty value stays
// empty, as the EmptyDebugModeStaysEmpty case expects.
TEST_P(LoadSettingsCases, ReadsEachKeyWithItsDefault) {
    const SettingsCase& c = GetParam();
    // The UTF-16LE case spells its section "[system]" in lower case and still expects its values,
    // so section names must match regardless of case.
    const auto file = dir_.write("Tavrel.InI", c.file);
    const core::CardSettings settings = core::LoadSettings(file);
    EXPECT_EQ(settings.IDDeviceType, c.deviceType);
    EXPECT_EQ(settings.IDConnectType, c.connectType);
    EXPECT_EQ(settings.DebugMode, c.debugMode);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Files, LoadSettingsCases, testing::Values(
    SettingsCase{"OnlyConnectType", "[System]\r\nIDConnectType=COM2\r\n",
                 "Ostrel80", "COM2", QString::fromUtf8("否")},
    SettingsCase{"EmptyDebugModeStaysEmpty", "[System]\r\nDebugMode=\r\n",
                 "Ostrel80", "USB", ""},
    SettingsCase{"GbkFile", "[System]\r\nIDDeviceType=X9\r\nDebugMode=\xBF\xAA\r\n",
                 "X9", "USB", QString::fromUtf8("开")},
    SettingsCase{"Utf16LeFile",
                 test_files::utf16LeFile(u"[system]\r\nIDConnectType=COM1\r\nDebugMode=开\r\n"),
                 "Ostrel80", "COM1", QString::fromUtf8("开")},
    SettingsCase{"OtherSectionIgnored", "[Other]\r\nIDConnectType=COM2\r\n",
                 "Ostrel80", "USB", QString::fromUtf8("否")}), ByLabel());
// clang-format on

TEST(LoadSettingsTest, MissingFileGivesDefaultsAndIsNotCreated) {
    // Loading must not create the file as a side effect, so all three values here come from the
    // defaults alone.
    const ScratchDir dir;
    const auto file = dir.path() / "Tavrel.InI";
    const core::CardSettings settings = core::LoadSettings(file);
    EXPECT_EQ(settings.IDDeviceType, "Ostrel80");
    EXPECT_EQ(settings.IDConnectType, "USB");
    EXPECT_EQ(settings.DebugMode, QString::fromUtf8("否"));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(LoadSettingsTest, FileLiesBesideTheProgram) {
    const auto path = core::settingsFilePath();
    EXPECT_EQ(path.filename(), "Tavrel.InI");
    // canonical resolves links and dot segments in TAVREL_BIN_DIR, so settingsFilePath must return
    // a canonical folder to compare equal.
    EXPECT_EQ(path.parent_path(), std::filesystem::canonical(TAVREL_BIN_DIR));
}

} // namespace
