/*
 * Fills the settings dialog's rows from the service's in-memory CardSettings and saves them back.
 * A save writes memory first and then the settings file, one key at a time, through the given
 * KeyWriter or a default profile-string writer.
 */
#include "setup_logic.h"

#include "profile/profile_file.h"

namespace app {

SetupLogic::SetupLogic(core::CardSettings& settings, core::SettingsLocation settingsLocation,
                       KeyWriter writer)
    : settings_(settings), settingsLocation_(std::move(settingsLocation)),
      writer_(std::move(writer)) {
    // An empty KeyWriter, which is the default argument, is replaced here, so writer_ is never
    // empty by the time save calls it.
    if (!writer_) {
        writer_ = [](const std::filesystem::path& file, std::u16string_view section,
                     std::u16string_view key, std::u16string_view value) {
            profile::writeProfileString(file, section, key, value);
        };
    }
}

// Each list is built once, on first call, and handed out by reference.
const QStringList& SetupLogic::deviceTypeChoices() {
    static const QStringList choices = {QStringLiteral("OstrelKvo70"),
                                        QStringLiteral("OstrelKvo80")};
    return choices;
}

const QStringList& SetupLogic::connectTypeChoices() {
    static const QStringList choices = {QStringLiteral("COM1"), QStringLiteral("COM2"),
                                        QStringLiteral("USB")};
    return choices;
}

const QStringList& SetupLogic::debugModeChoices() {
    static const QStringList choices = {QStringLiteral("开"), QStringLiteral("关")};
    return choices;
}

// The values are taken as they are, with no check against the choice lists, so a value outside
// them reaches the dialog unchanged.
SetupRows SetupLogic::FormCreate() const {
    return SetupRows{settings_.IDDeviceType, settings_.IDConnectType, settings_.DebugMode};
}

void SetupLogic::save(const SetupRows& rows) {
    // Memory first: a command handled while the file is being written (or
    // after a write failed) already uses what the user chose.
    settings_.IDDeviceType = rows.DeviceType;
    settings_.IDConnectType = rows.ConnectType;
    settings_.DebugMode = rows.DebugMode;

    const std::u16string deviceType = rows.DeviceType.toStdU16String();
    const std::u16string connectType = rows.ConnectType.toStdU16String();
    const std::u16string debugMode = rows.DebugMode.toStdU16String();
    // If prepareWrite throws, memory already holds the new values and no key has been written.
    const std::filesystem::path file = settingsLocation_.prepareWrite();
    writer_(file, u"System", u"IDDeviceType", deviceType);
    writer_(file, u"System", u"IDConnectType", connectType);
    writer_(file, u"System", u"DebugMode", debugMode);
}

} // namespace app
