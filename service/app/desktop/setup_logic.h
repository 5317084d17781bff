#pragma once

#include "core/card_settings.h"
#include "core/settings_location.h"

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <string_view>

namespace app {

// The values of the settings dialog's three rows, as strings: a row may hold
// a value that is not one of its choices (the default device type is one).
struct SetupRows {
    QString DeviceType;
    QString ConnectType;
    QString DebugMode;

    friend bool operator==(const SetupRows&, const SetupRows&) = default;
};

// What the settings dialog does, without its widgets: filling the rows from
// the in-memory settings and saving them, so both can be tested and the
// dialog stays a thin view.
class SetupLogic {
public:
    // Writes one key of the settings file; throws when it cannot.
    using KeyWriter =
        std::function<void(const std::filesystem::path& file, std::u16string_view section,
                           std::u16string_view key, std::u16string_view value)>;

    // `settings` are the service's in-memory settings, read by every card
    // command. Keys go to the location's file for writes, made first where
    // needed. Without a writer, keys are written with the profile-string
    // writer in the ANSI code page (the settings file's own encoding).
    SetupLogic(core::CardSettings& settings, core::SettingsLocation settingsLocation,
               KeyWriter writer = {});

    static const QStringList& deviceTypeChoices();  // fixed list
    static const QStringList& connectTypeChoices(); // fixed list
    static const QStringList& debugModeChoices();   // suggestions; any text goes

    // The rows as the dialog opens: each in-memory value as it is.
    SetupRows FormCreate() const;

    // Replaces all three in-memory values first, then writes IDDeviceType,
    // IDConnectType and DebugMode to section "System" in that order. A key
    // that cannot be written throws the writer's error: the keys before it
    // stay written and memory keeps the new values, as when the user's own
    // file cannot be made. Nothing is validated.
    void save(const SetupRows& rows);

private:
    core::CardSettings& settings_;
    core::SettingsLocation settingsLocation_;
    KeyWriter writer_;
};

} // namespace app
