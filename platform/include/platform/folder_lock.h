#pragma once

#include <cstdint>
#include <filesystem>

namespace platform {

// An exclusive lock on a folder, held for the object's life and released by
// the system when the process ends in any way. The installer holds the
// program folder's lock while it swaps files and until the new program has
// proved itself; whoever finds an unfinished swap undoes or finishes it only
// under this lock, so nobody works on files an installer is still moving.
// Programs started while the lock is held do not inherit it.
class FolderLock {
public:
    enum class State {
        Acquired,
        HeldElsewhere, // another process (or another lock object) holds it
        Unavailable,   // the folder cannot be opened or locked
    };

    // Tries at once, never blocks, never throws.
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    State state() const { return state_; }

private:
    State state_ = State::Unavailable;
    std::intptr_t native_ = -1;
};

} // namespace platform
