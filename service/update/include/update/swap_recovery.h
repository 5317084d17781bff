#pragma once

#include "update/swap_journal.h"

#include <filesystem>
#include <functional>
#include <string>

// Ending a swap of files that stopped half-way (the installer crashed, was
// killed, or the power went) by the journal it left, so the program folder
// holds all previous files or all new ones, never a mix. Whoever calls these
// holds the program folder's lock (platform::FolderLock): no installer is
// moving files meanwhile.
namespace update {

using SwapLog = std::function<void(const std::string&)>;

// Whether every file of the journal is in place as the new one.
bool swapComplete(const std::filesystem::path& programDirectory, const SwapJournal& journal);

// Puts every previous file back from the backup folder and removes the files
// the update added. Each file is tried even when another fails; true when all
// are back. `changed` is set when a file in the program folder was replaced
// or removed.
bool undoSwap(const std::filesystem::path& programDirectory, const SwapJournal& journal,
              const SwapLog& log, bool& changed);

enum class SwapRecovery {
    NoneFound, // no journal: nothing was interrupted
    Finished,  // every new file was already in place; they stay
    Undone,    // the previous files are back
    Failed,    // the journal is unreadable or a file could not be put back; it stays
};

struct SwapRecoveryResult {
    SwapRecovery outcome = SwapRecovery::NoneFound;
    // Whether a file in the program folder was replaced or removed.
    bool filesChanged = false;
};

// Finishes an interrupted swap when all new files are in place already (the
// update was then complete but for its proof), and undoes it otherwise: the
// previous files are the ones known to work. The journal and the staged
// update go once the folder is consistent; the record of the highest version
// installed follows a finished swap.
SwapRecoveryResult recoverInterruptedSwap(const std::filesystem::path& programDirectory,
                                          const SwapLog& log);

} // namespace update
