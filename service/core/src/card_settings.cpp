/*
 * Reads the card reader's settings from the [System] section of an INI file through the
 * profile-string reader, one key at a time, with a default for each key that is missing.
 */
#include "core/card_settings.h"

#include "platform/paths.h"
#include "profile/profile_file.h"

namespace core {
namespace {

constexpr std::u16string_view kSection = u"System";

QString readSetting(const std::filesystem::path& iniFile, std::u16string_view key,
                    std::u16string_view defaultValue) {
    return QString::fromStdU16String(
        profile::readProfileString(iniFile, kSection, key, defaultValue));
}

} // namespace

std::filesystem::path settingsFilePath() {
    return platform::programDirectory() / "Tavrel.InI";
}

CardSettings LoadSettings(const std::filesystem::path& iniFile) {
    // Values are not checked here: whatever text the file holds is passed on as it is.
    return CardSettings{
        .IDDeviceType = readSetting(iniFile, u"IDDeviceType", u"Ostrel80"),
        .IDConnectType = readSetting(iniFile, u"IDConnectType", u"USB"),
        .DebugMode = readSetting(iniFile, u"DebugMode", u"否"),
    };
}

} // namespace core
