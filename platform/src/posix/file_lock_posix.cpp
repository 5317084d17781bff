#include "platform/file_lock.h"
#include "platform/posix/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// flock, not fcntl locks: an flock belongs to the open descriptor, so two
// descriptors in one process conflict as two processes do, and closing some
// other descriptor of the same file does not drop it.
FileLockResult tryLock(int fd, int operation) {
    int result = 0;
    do {
        result = ::flock(fd, operation | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return FileLockResult::Acquired;
    }
    return errno == EWOULDBLOCK ? FileLockResult::HeldElsewhere : FileLockResult::Unavailable;
}

posix::UniqueFd openRegularFile(const std::filesystem::path& file) {
    posix::UniqueFd fd(
        ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (fd.valid() && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) {
        fd.reset();
    }
    return fd;
}

} // namespace

FileLockResult lockFileExclusive(int fd) {
    return tryLock(fd, LOCK_EX);
}

UnlockedRemoval removeFileIfUnlocked(const std::filesystem::path& file) {
    const posix::UniqueFd fd = openRegularFile(file);
    if (!fd.valid()) {
        return UnlockedRemoval::Failed;
    }
    switch (tryLock(fd.get(), LOCK_EX)) {
    case FileLockResult::Acquired:
        break;
    case FileLockResult::HeldElsewhere:
        return UnlockedRemoval::InUse;
    case FileLockResult::Unavailable:
        return UnlockedRemoval::Failed;
    }
    // The name may have been moved away (the writer finished) or replaced
    // between the open and the lock: remove only the file that is locked.
    struct stat locked {};
    struct stat named {};
    if (::fstat(fd.get(), &locked) != 0 || ::lstat(file.c_str(), &named) != 0 ||
        locked.st_dev != named.st_dev || locked.st_ino != named.st_ino) {
        return UnlockedRemoval::Failed;
    }
    return ::unlink(file.c_str()) == 0 ? UnlockedRemoval::Removed : UnlockedRemoval::Failed;
}

bool fileLockedElsewhere(const std::filesystem::path& file) {
    const posix::UniqueFd fd = openRegularFile(file);
    // A shared lock conflicts with a writer's exclusive one only; it goes
    // with the descriptor at once.
    return fd.valid() && tryLock(fd.get(), LOCK_SH) == FileLockResult::HeldElsewhere;
}

} // namespace platform
