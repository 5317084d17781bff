#include "platform/posix/unique_fd.h"
#include "platform/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

using Descriptor = platform::posix::UniqueFd;

// A folder open for lock files, or nothing.
struct LockFolder {
    std::filesystem::path path;
    int fd = -1;
};

bool ownedByUs(const struct stat& status) {
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

// $XDG_RUNTIME_DIR when it is fit: the session manager makes it, owned by
// the user and closed to others. A lock file in a folder others may write to
// could be taken or replaced by them, so such a folder is passed over.
LockFolder runtimeFolder() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] != '/') {
        return {};
    }
    Descriptor fd(::open(value, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !ownedByUs(status) ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return {};
    }
    return {value, fd.release()};
}

// "<temporary folder>/tavrel-<uid>", made on first use. The temporary folder
// is shared with every user, so the folder found there must be ours indeed:
// a real folder (not a link someone planted), owned by us and closed to
// everyone else. One that is not is left alone, and there is no lock.
LockFolder fallbackFolder() {
    std::error_code error;
    std::filesystem::path parent = std::filesystem::temp_directory_path(error);
    if (error) {
        parent = "/tmp";
    }
    const auto folder = parent / ("tavrel-" + std::to_string(::geteuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !ownedByUs(status) ||
        (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return {};
    }
    return {folder, fd.release()};
}

// The name becomes one file name; anything that would make it a path or no
// name at all has no lock.
bool isFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

} // namespace

SingleInstanceLock::SingleInstanceLock(std::string_view name) {
    try {
        if (!isFileName(name)) {
            return;
        }
        LockFolder folder = runtimeFolder();
        if (folder.fd < 0) {
            folder = fallbackFolder();
        }
        if (folder.fd < 0) {
            return;
        }
        const Descriptor folderFd(folder.fd);
        const std::string fileName = std::string(name) + ".lock";
        lockFile_ = folder.path / fileName;

        // Opened relative to the folder checked above, so a rename of a path
        // component in between cannot lead elsewhere; a link in the lock file's
        // place is refused.
        Descriptor fd(::openat(folderFd.get(), fileName.c_str(),
                               O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        struct stat status {};
        if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return;
        }
        // flock locks belong to the open file, not to the process, so a second
        // lock in this process conflicts as one in another process does; the
        // system drops the lock when the last descriptor of the file closes,
        // at exit or when the process is killed.
        int result;
        do {
            result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            state_ = errno == EWOULDBLOCK ? State::HeldElsewhere : State::Unavailable;
            return;
        }
        native_ = fd.release();
        state_ = State::Acquired;
    } catch (...) {
        // Out of memory: run as the only copy rather than fail at start-up.
        state_ = State::Unavailable;
    }
}

SingleInstanceLock::~SingleInstanceLock() {
    release();
}

SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept
    : state_(std::exchange(other.state_, State::Unavailable)),
      lockFile_(std::move(other.lockFile_)), native_(std::exchange(other.native_, -1)) {
    other.lockFile_.clear();
}

SingleInstanceLock& SingleInstanceLock::operator=(SingleInstanceLock&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::exchange(other.state_, State::Unavailable);
        lockFile_ = std::move(other.lockFile_);
        other.lockFile_.clear();
        native_ = std::exchange(other.native_, -1);
    }
    return *this;
}

SingleInstanceLock::State SingleInstanceLock::state() const {
    return state_;
}

const std::filesystem::path& SingleInstanceLock::lockFile() const {
    return lockFile_;
}

void SingleInstanceLock::release() noexcept {
    // Closing drops the lock; the file stays for the next copy.
    if (native_ >= 0) {
        ::close(static_cast<int>(native_));
        native_ = -1;
    }
}

} // namespace platform
