#pragma once

#include "update/signing_keys.h"
#include "update/update_info.h"

#include <filesystem>
#include <stdexcept>
#include <string_view>

// An update as it lies in the staging folder inside the program folder: the
// info file "Tavrel.inf" as the server sent it and every file it lists. Both
// the service (after downloading) and the installer (before replacing
// anything) check it here, each with its own key and version, so neither
// takes the other's word for it.
namespace update {

inline constexpr const char* kInfoFileName = "Tavrel.inf";
// Where the info file and the files lie on the update server.
inline constexpr const char* kServerFolder = "/Update/Tavrel/";
// Inside the program folder: the same file system, so the installer renames.
inline constexpr const char* kStagingFolderName = "Tavrel.update";
// The files an update replaced, kept until the next update.
inline constexpr const char* kBackupFolderName = "Tavrel.previous";

class StagedUpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether `name` is one the installer keeps for itself in the program folder
// (the info file, the staging and backup folders, its records): no update
// may carry a file of that name.
bool isReservedName(std::string_view name);

// Reads and checks the staged update: the info file's signature with `key`,
// a version greater than `currentVersion`, no reserved file name, and each
// listed file a regular file (not a link) of the announced size and SHA-256. Returns what the info
// file says; throws StagedUpdateError (or InfoFileError) saying what failed.
UpdateInfo verifyStagedUpdate(const std::filesystem::path& stagingFolder, const PublicKey& key,
                              std::string_view currentVersion);

} // namespace update
