#include "file_swap.h"

#include "update/durable_files.h"
#include "update/staged_update.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace installer {
namespace {

namespace fs = std::filesystem;

std::string errnoText() {
    return std::strerror(errno);
}

// The mode of the file it replaces, so a program stays executable and a
// library keeps its permissions; a new program file gets 0755.
void giveMode(const fs::path& staged, const fs::path& target) {
    // stat, not lstat: a library installed as a link to a versioned file has
    // the mode of that file, not the link's 0777. Never more than its owner
    // may write, and never set-id.
    struct stat previous {};
    mode_t mode = 0755;
    if (::stat(target.c_str(), &previous) == 0) {
        mode = previous.st_mode & 0777 & ~mode_t(S_IWGRP | S_IWOTH);
    }
    if (::chmod(staged.c_str(), mode) != 0) {
        throw std::runtime_error("cannot set the mode of " + staged.string() + ": " + errnoText());
    }
}

// An empty backup folder of our own: a file left in it from before would be
// taken for the previous one when a swap is undone.
void makeEmptyBackupFolder(const fs::path& backup) {
    std::error_code error;
    fs::remove_all(backup, error);
    if (error || ::mkdir(backup.c_str(), 0700) != 0) {
        throw std::runtime_error("cannot empty " + backup.string() + ": " +
                                 (error ? error.message() : errnoText()));
    }
}

} // namespace

void swapFiles(const fs::path& programDirectory, const update::UpdateInfo& info,
               const std::function<void(std::size_t)>& afterStep,
               const std::function<void(const std::string&)>& log,
               std::optional<update::SwapJournal>& journal) {
    const fs::path staging = programDirectory / update::kStagingFolderName;
    const fs::path backup = programDirectory / update::kBackupFolderName;
    makeEmptyBackupFolder(backup);

    update::SwapJournal plan{info.version, {}};
    for (const update::UpdateFile& file : info.files) {
        const auto staged = staging / file.name;
        const auto target = programDirectory / file.name;
        giveMode(staged, target);
        struct stat newFile {};
        if (::lstat(staged.c_str(), &newFile) != 0) {
            throw std::runtime_error("cannot find the staged " + file.name + ": " + errnoText());
        }
        struct stat previous {};
        const bool hadPrevious = ::lstat(target.c_str(), &previous) == 0;
        if (!hadPrevious && errno != ENOENT) {
            throw std::runtime_error("cannot look at " + target.string() + ": " + errnoText());
        }
        plan.files.push_back({file.name, hadPrevious, static_cast<std::uint64_t>(newFile.st_dev),
                              static_cast<std::uint64_t>(newFile.st_ino)});
    }
    update::syncFolder(staging);
    update::writeSwapJournal(programDirectory, plan);
    journal = plan;
    if (afterStep) {
        afterStep(0);
    }

    std::size_t renamed = 0;
    for (const update::SwapJournalFile& file : plan.files) {
        const auto staged = staging / file.name;
        const auto target = programDirectory / file.name;
        if (file.hadPrevious && ::link(target.c_str(), (backup / file.name).c_str()) != 0) {
            throw std::runtime_error("cannot keep the previous " + file.name + ": " + errnoText());
        }
        if (file.hadPrevious) {
            // On disk before the rename takes the only other name away.
            update::syncFolder(backup);
        }
        if (::rename(staged.c_str(), target.c_str()) != 0) {
            throw std::runtime_error("cannot put " + file.name + " in place: " + errnoText());
        }
        update::syncFolder(programDirectory);
        log("replaced " + file.name);
        if (afterStep) {
            afterStep(++renamed);
        }
    }
}

} // namespace installer
