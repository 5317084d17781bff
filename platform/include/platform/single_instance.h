#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace platform {

// Lets one copy of a program run per user, the desktop's equivalent of a
// logon session. The lock is held for the object's life and released by the
// system when the process ends in any way, a crash included, so a dead copy
// never keeps the next one out.
//
// On POSIX it is a lock on "<name>.lock" in the user's runtime folder
// ($XDG_RUNTIME_DIR, else a private per-user folder under the temporary
// folder), which all sessions of one user share; locks conflict within one
// process too. The lock file stays when
// the lock is released: removing it would race with a copy that is starting.
class SingleInstanceLock {
public:
    enum class State {
        Acquired,      // this is the only copy
        HeldElsewhere, // another copy holds the lock
        Unavailable,   // no safe place for a lock; the caller runs as the only copy
    };

    // Tries at once, never blocks, never throws. `name` is UTF-8 and may hold
    // any character but '/' and NUL; "", "." and ".." are unavailable too.
    explicit SingleInstanceLock(std::string_view name);
    ~SingleInstanceLock(); // releases
    SingleInstanceLock(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock& operator=(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    State state() const;
    // Where the lock is (for messages); empty when no folder could be used.
    const std::filesystem::path& lockFile() const;

private:
    void release() noexcept;

    State state_ = State::Unavailable;
    std::filesystem::path lockFile_;
    // The open lock file: a file descriptor on POSIX, a handle elsewhere; -1
    // when nothing is held.
    std::intptr_t native_ = -1;
};

} // namespace platform
