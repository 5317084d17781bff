/*
 * Chooses where settings are read and written. In the one-file form, the program's file serves
 * both. In the per-user form, reads use the user's file once anything exists by that name and the
 * program's file otherwise. Writes go to the user's file after createPrivateCopy has prepared it
 * from the program's file, and the program's file is also offered as the administrator's file.
 */
#include "core/settings_location.h"

#include "core/card_settings.h"
#include "platform/paths.h"
#include "profile/profile_file.h"

#include <stdexcept>
#include <system_error>
#include <utility>

namespace core {
namespace {

// Anything by that name counts, a broken link included: the user's file,
// once there, decides, and a write to something unfit fails loudly instead
// of going back to the shared file.
bool present(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::symlink_status(file, error).type() !=
           std::filesystem::file_type::not_found;
}

} // namespace

// userFile_ equals programFile_ here, so writeFile() names the shared file.
SettingsLocation::SettingsLocation(std::filesystem::path programFile)
    : programFile_(std::move(programFile)), userFile_(programFile_) {}

SettingsLocation::SettingsLocation(std::filesystem::path programFile,
                                   std::filesystem::path userFile)
    : programFile_(std::move(programFile)), userFile_(std::move(userFile)), perUser_(true) {}

SettingsLocation SettingsLocation::forThisProgram() {
    const std::filesystem::path programFile = settingsFilePath();
    // A writable program folder keeps one shared file for everyone.
    if (platform::isWritableFolder(programFile.parent_path())) {
        return SettingsLocation(programFile);
    }
    try {
        return SettingsLocation(programFile,
                                platform::userConfigDirectory() / "Tavrel" / "Tavrel.InI");
    } catch (const std::runtime_error&) {
        // Without a user config folder, reads still use the program file, but every write throws
        // from prepareWrite.
        return SettingsLocation(programFile, std::filesystem::path());
    }
}

std::filesystem::path SettingsLocation::readFile() const {
    if (perUser_ && !userFile_.empty() && present(userFile_)) {
        return userFile_;
    }
    return programFile_;
}

const std::filesystem::path& SettingsLocation::writeFile() const {
    return userFile_;
}

// Only in the per-user form, where the program's file is otherwise hidden once the user's own
// exists.
std::optional<std::filesystem::path> SettingsLocation::administratorFile() const {
    if (!perUser_) {
        return std::nullopt;
    }
    return programFile_;
}

std::filesystem::path SettingsLocation::prepareWrite() const {
    if (!perUser_) {
        return programFile_;
    }
    if (userFile_.empty()) {
        throw profile::ProfileWriteError(
            "cannot write the settings: the folder " + programFile_.parent_path().string() +
            " is not writable and no home folder is known for a file of this user's own");
    }
    // Called before each write, so the user's file is prepared from the program's file before
    // anything is written to it.
    profile::createPrivateCopy(programFile_, userFile_);
    return userFile_;
}

std::u16string SettingsLocation::read(std::u16string_view section, std::u16string_view key,
                                      std::u16string_view defaultValue) const {
    return profile::readProfileString(readFile(), section, key, defaultValue);
}

void SettingsLocation::write(std::u16string_view section, std::u16string_view key,
                             std::u16string_view value) const {
    profile::writeProfileString(prepareWrite(), section, key, value);
}

} // namespace core
