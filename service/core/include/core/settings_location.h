#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// Where the service's settings file "Tavrel.InI" is read and written.
//
// Beside the program, as always, when the user may write the program's
// folder. When the folder belongs to somebody else (an installation for every
// user of the workstation), each user gets a file of their own instead, the
// way Windows redirects the writes of a program under "Program Files": reads
// take the user's file once it exists, else the program folder's; the first
// write makes the user's file a copy of the program folder's, byte for byte,
// and changes its key there. The program folder's file then stays the
// administrator's: its [AllowedOrigins] decide the origins they listed,
// whatever the user's file says (administratorFile).
//
// A plain value: copies share nothing, and every call looks at the files
// afresh, so a copy made by one reader is seen by all the others.
class SettingsLocation {
public:
    // The file beside the program, in a folder the user may write.
    explicit SettingsLocation(std::filesystem::path programFile);
    // The program folder is not the user's to write; `userFile` is theirs.
    // An empty `userFile` (no home folder known) reads the program folder's
    // file and refuses every write.
    SettingsLocation(std::filesystem::path programFile, std::filesystem::path userFile);

    // This program's: "Tavrel.InI" beside the running program, and when its
    // folder is not writable, $XDG_CONFIG_HOME/Tavrel/Tavrel.InI.
    static SettingsLocation forThisProgram();

    // Whether the program folder is somebody else's (each user has a file).
    bool perUser() const { return perUser_; }
    const std::filesystem::path& programFile() const { return programFile_; }

    // The file reads go to now.
    std::filesystem::path readFile() const;
    // The file writes go to, whether or not it exists yet (for messages).
    const std::filesystem::path& writeFile() const;
    // The program folder's file, when it is not also the user's: its
    // [AllowedOrigins] are the administrator's.
    std::optional<std::filesystem::path> administratorFile() const;

    // writeFile(), made first where needed (see above). Throws
    // profile::ProfileWriteError when it cannot be made.
    std::filesystem::path prepareWrite() const;

    // The profile-string reader and writer (ANSI code page) on these files.
    std::u16string read(std::u16string_view section, std::u16string_view key,
                        std::u16string_view defaultValue) const;
    void write(std::u16string_view section, std::u16string_view key,
               std::u16string_view value) const;

private:
    std::filesystem::path programFile_;
    std::filesystem::path userFile_;
    bool perUser_ = false;
};

} // namespace core
