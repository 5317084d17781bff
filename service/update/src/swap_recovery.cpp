/*
 * Brings the program folder back to a consistent state after a file swap was cut short, using the
 * swap journal. When every listed file is already the new one, identified by device and inode, the
 * swap counts as finished. The version record is then raised and the journal and staging folder
 * are removed. Otherwise each file is undone in reverse order from the backup folder, both folders
 * are flushed, and only then is the journal removed. An unreadable journal leaves everything
 * untouched, and a failed undo keeps the journal; both report Failed.
 */
#include "update/swap_recovery.h"

#include "update/durable_files.h"
#include "update/installed_version.h"
#include "update/staged_update.h"
#include "update/version.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace update {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link is described itself rather than what it points to.
std::optional<struct stat> statusOf(const fs::path& file) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return status;
}

// True only for a regular file at `target` whose device and inode are the ones the journal
// recorded for the new file.
bool isNewFile(const fs::path& target, const SwapJournalFile& file) {
    const auto status = statusOf(target);
    return status && S_ISREG(status->st_mode) &&
           static_cast<std::uint64_t>(status->st_dev) == file.newDevice &&
           static_cast<std::uint64_t>(status->st_ino) == file.newInode;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One file back to its state before the swap. Its possible states: not yet
// touched; the previous file also kept in the backup folder; the new file in
// place with the previous one in the backup folder; or already put back.
bool undoFile(const fs::path& programDirectory, const SwapJournalFile& file, const SwapLog& log,
              bool& changed) {
    const fs::path target = programDirectory / file.name;
    const fs::path kept = programDirectory / kBackupFolderName / file.name;
    const auto keptStatus = statusOf(kept);
    // A file without a previous one was added, so it is removed only if the new file is still
    // there; its absence counts as already undone.
    if (!file.hadPrevious) {
        if (isNewFile(target, file)) {
            if (::unlink(target.c_str()) != 0) {
                log("cannot remove the added " + file.name + ": " + std::strerror(errno));
                return false;
            }
            changed = true;
        }
        return true;
    }
    // With no backup, a new file at the target means the previous one is lost, which cannot be
    // undone here.
    if (!keptStatus) {
        if (isNewFile(target, file)) {
            log("cannot put the previous " + file.name + " back: it is gone from " +
                kBackupFolderName);
            return false;
        }
        return true; // not touched yet, or put back already
    }
    const auto targetStatus = statusOf(target);
    if (targetStatus && sameFile(*targetStatus, *keptStatus)) {
        // Kept, but not replaced yet: only the second name goes.
        ::unlink(kept.c_str());
        return true;
    }
    // rename replaces the new file with the kept one in one step and leaves no copy in the backup
    // folder.
    if (::rename(kept.c_str(), target.c_str()) != 0) {
        log("cannot put the previous " + file.name + " back: " + std::strerror(errno));
        return false;
    }
    changed = true;
    return true;
}

void removeStaging(const fs::path& programDirectory) {
    std::error_code ignored;
    fs::remove_all(programDirectory / kStagingFolderName, ignored);
}

// A finished swap installed its version: the record rises to it, unless it
// is unusable (then it stays as it is for someone to look at).
void raiseRecord(const fs::path& programDirectory, const std::string& version, const SwapLog& log) {
    const InstalledVersion record = readInstalledVersion(programDirectory);
    if (record.state == InstalledVersion::State::Unusable ||
        (record.state == InstalledVersion::State::Known &&
         !isNewerVersion(version, record.version))) {
        return;
    }
    // A failed write is only logged, so recovery still goes on to remove the journal and staging
    // folder.
    try {
        recordInstalledVersion(programDirectory, version);
    } catch (const std::exception& error) {
        log(std::string("cannot record the version installed: ") + error.what());
    }
}

} // namespace

// With an empty file list this gives true.
bool swapComplete(const fs::path& programDirectory, const SwapJournal& journal) {
    for (const SwapJournalFile& file : journal.files) {
        if (!isNewFile(programDirectory / file.name, file)) {
            return false;
        }
    }
    return true;
}

bool undoSwap(const fs::path& programDirectory, const SwapJournal& journal, const SwapLog& log,
              bool& changed) {
    bool complete = true;
    for (auto it = journal.files.rbegin(); it != journal.files.rend(); ++it) {
        // undoFile is called before `complete` is read, so one failure does not stop the remaining
        // files from being undone.
        complete = undoFile(programDirectory, *it, log, changed) && complete;
    }
    // Both folders are flushed so that the unlinks and renames hold before the journal is removed.
    syncFolder(programDirectory / kBackupFolderName);
    syncFolder(programDirectory);
    return complete;
}

SwapRecoveryResult recoverInterruptedSwap(const fs::path& programDirectory, const SwapLog& log) {
    std::optional<SwapJournal> journal;
    try {
        journal = readSwapJournal(programDirectory);
    } catch (const SwapJournalError& error) {
        log(std::string(error.what()) +
            "; which files are new is unknown, so nothing is changed and no update is installed "
            "until the program's files have been checked and the journal removed");
        return {SwapRecovery::Failed, false};
    }
    // No journal means no swap was interrupted, so the default result is returned.
    if (!journal) {
        return {};
    }
    SwapRecoveryResult result;
    try {
        if (swapComplete(programDirectory, *journal)) {
            raiseRecord(programDirectory, journal->version, log);
            removeSwapJournal(programDirectory);
            removeStaging(programDirectory);
            log("an interrupted installation of version " + journal->version +
                " had put every file in place; it is kept");
            result.outcome = SwapRecovery::Finished;
            return result;
        }
        if (!undoSwap(programDirectory, *journal, log, result.filesChanged)) {
            log("an interrupted installation of version " + journal->version +
                " could not be undone; its journal stays for the next try");
            result.outcome = SwapRecovery::Failed;
            return result;
        }
        removeSwapJournal(programDirectory);
    } catch (const std::exception& error) {
        log(error.what());
        result.outcome = SwapRecovery::Failed;
        return result;
    }
    // Staging is cleared only after the journal is gone, once the undo is final.
    removeStaging(programDirectory);
    log("an interrupted installation of version " + journal->version +
        " was undone; the previous files are back");
    result.outcome = SwapRecovery::Undone;
    return result;
}

} // namespace update
