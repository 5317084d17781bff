#pragma once

#include <QString>
#include <filesystem>

namespace core {

// The card service's three settings, read by the command handler at every
// command and replaced by the settings dialog's save.
struct CardSettings {
    QString IDDeviceType;
    QString IDConnectType;
    QString DebugMode;
};

// "Tavrel.InI" in the program's folder.
std::filesystem::path settingsFilePath();

// Loads the three keys of section "System" one by one, each with its default
// ("Ostrel80", "USB", "否"). Never creates or changes the file.
CardSettings LoadSettings(const std::filesystem::path& iniFile);

} // namespace core
