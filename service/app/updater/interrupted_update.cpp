/*
 * Repairs a program folder left mid-swap by an interrupted update, then restarts the process from
 * its file when files were put back. The journal's presence decides whether anything is done at
 * all, recovery runs under the folder lock, and the lock is released before the exec.
 */
#include "interrupted_update.h"

#include "platform/folder_lock.h"
#include "platform/paths.h"
#include "update/swap_journal.h"
#include "update/swap_recovery.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace app {

void finishInterruptedUpdate(char* argv[]) {
    namespace fs = std::filesystem;
    fs::path program;
    try {
        // Before anything is renamed: afterwards the name is a deleted file's.
        program = platform::programFile();
    } catch (const std::exception&) {
        return;
    }
    const fs::path folder = program.parent_path();
    std::error_code error;
    // symlink_status also counts a journal that is a dangling link; a failed lookup reads as no
    // journal.
    if (!fs::exists(fs::symlink_status(folder / update::kSwapJournalName, error))) {
        return;
    }
    update::SwapRecoveryResult result;
    {
        // Any state but Acquired leaves the folder untouched.
        const platform::FolderLock lock(folder);
        if (lock.state() != platform::FolderLock::State::Acquired) {
            return;
        }
        result = update::recoverInterruptedSwap(
            folder, [](const std::string& line) { std::cerr << "Tavrel: " << line << '\n'; });
    }
    // Only an undo that changed files runs again; any other outcome runs on as loaded.
    if (result.outcome != update::SwapRecovery::Undone || !result.filesChanged) {
        return;
    }
    ::execv(program.c_str(), argv);
    // execv returns only on failure, so errno tells why the restart did not happen.
    std::cerr << "Tavrel: cannot start " << program << " again: " << std::strerror(errno)
              << "; running on as loaded\n";
}

} // namespace app
