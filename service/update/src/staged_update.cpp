/*
 * Checks a downloaded update waiting in the staging folder before anything is installed. The
 * signed info file is read and verified, and its version must be newer than the current one. Every
 * listed file must then be a regular file whose size and SHA-256 match. The file also names the
 * files and folders the installer keeps for itself, which no update may carry.
 */
#include "update/staged_update.h"

#include "platform/atomic_file.h"
#include "update/file_digest.h"
#include "update/installed_version.h"
#include "update/swap_journal.h"
#include "update/version.h"

#include <fstream>
#include <sstream>

namespace update {
namespace {

std::string readInfoFile(const std::filesystem::path& file) {
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link in place of the info file is
    // refused.
    const auto status = std::filesystem::symlink_status(file, error);
    if (error || !std::filesystem::is_regular_file(status)) {
        throw StagedUpdateError(file.string() + " is missing or not a regular file");
    }
    std::ifstream in(file, std::ios::binary);
    std::string text(kMaxInfoFileSize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        throw StagedUpdateError("cannot read " + file.string());
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text; // one byte too many is refused as too large by the reader
}

} // namespace

// Besides the fixed names, the record's ".tmp" name and the temporary names AtomicFile writes the
// record under are reserved, so an update cannot land on any of them.
bool isReservedName(std::string_view name) {
    const std::string record = kInstalledVersionFileName;
    for (const std::string& reserved : {std::string(kInfoFileName), std::string(kStagingFolderName),
                                        std::string(kBackupFolderName), record, record + ".tmp"}) {
        if (name == reserved) {
            return true;
        }
    }
    // The temporary names the record is written under.
    return platform::isAtomicFileTemporaryName(name, record);
}

UpdateInfo verifyStagedUpdate(const std::filesystem::path& stagingFolder, const PublicKey& key,
                              std::string_view currentVersion) {
    // The signature is checked before the version or any listed file is looked at.
    UpdateInfo info = readSignedInfo(readInfoFile(stagingFolder / kInfoFileName), key);
    if (!isNewerVersion(info.version, currentVersion)) {
        throw StagedUpdateError("version " + info.version + " is not newer than " +
                                std::string(currentVersion));
    }
    for (const UpdateFile& file : info.files) {
        if (isReservedName(file.name)) {
            throw StagedUpdateError(file.name + " is a name the installer keeps for itself");
        }
        const auto path = stagingFolder / file.name;
        std::error_code error;
        const auto status = std::filesystem::symlink_status(path, error);
        if (error || !std::filesystem::is_regular_file(status)) {
            throw StagedUpdateError(file.name + " is missing or not a regular file");
        }
        // The size is compared first, so a truncated or padded file gets the clearer message.
        const FileDigest digest = digestOfFile(path);
        if (digest.size != file.size) {
            throw StagedUpdateError(file.name + " has " + std::to_string(digest.size) +
                                    " bytes, not the " + std::to_string(file.size) + " announced");
        }
        if (digest.sha256 != file.sha256) {
            throw StagedUpdateError(file.name + " does not match its SHA-256");
        }
    }
    return info;
}

} // namespace update
