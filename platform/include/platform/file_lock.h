#pragma once

#include <filesystem>

// Advisory locks on whole files, held by an open descriptor and released by
// the system when it is closed or the process ends in any way, a kill
// included. A writer that holds one on the file it is writing tells every
// other process that the file is not abandoned, as long as it lives.
namespace platform {

enum class FileLockResult {
    Acquired,
    HeldElsewhere, // another process (or another descriptor) holds a lock
    Unavailable,   // the file system does not lock, or the call failed
};

// Takes an exclusive lock on the open file `fd` without waiting.
FileLockResult lockFileExclusive(int fd);

enum class UnlockedRemoval {
    Removed,
    InUse,  // someone holds a lock on it: it is being written
    Failed, // gone already, not a regular file, or cannot be opened or locked
};

// Removes the regular file `file` only if nobody holds a lock on it: the
// removal happens under this process's own exclusive lock, and only while
// the name still leads to the file that was locked. A symbolic link is
// never followed.
UnlockedRemoval removeFileIfUnlocked(const std::filesystem::path& file);

// Whether someone holds a lock on `file`. False when it cannot be told (no
// such file, no permission to open it, no locking on its file system).
bool fileLockedElsewhere(const std::filesystem::path& file);

} // namespace platform
