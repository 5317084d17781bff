#include "platform/atomic_file.h"
#include "platform/file_lock.h"
#include "platform/posix/unique_fd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

using Step = AtomicFileError::Step;

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTagDigits = 8;

// Bytes left before the injected fault; negative while there is none.
std::atomic<std::int64_t> faultBudget{-1};
std::atomic<int> faultError{0};

std::filesystem::path temporaryName(const std::filesystem::path& target, std::uint32_t tag) {
    char hex[kTagDigits + 1];
    std::snprintf(hex, sizeof hex, "%08x", tag);
    auto name = target;
    name += std::string(".") + hex + std::string(kTemporarySuffix);
    return name;
}

// A link's destination, so that a file reached through a link is replaced,
// not the link. Empty when the link leads nowhere.
std::filesystem::path followedLink(const std::filesystem::path& target) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(target, ec);
    return ec ? std::filesystem::path() : resolved;
}

// Whether `fd` is still the file called `path`: a cleaner that found the
// file before this process locked it may have removed the name.
bool stillNamed(int fd, const std::filesystem::path& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// A rename that fails instead of replacing an existing target. Falls back to
// link()+unlink() on file systems without RENAME_NOREPLACE; link() refuses an
// existing name just the same.
int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return errno;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    ::unlink(from.c_str());
    return 0;
}

// How much of `wanted` bytes the injected fault lets through; sets `error`
// when it stops the write there.
std::size_t allowedByFault(std::size_t wanted, int& error) {
    std::int64_t budget = faultBudget.load();
    while (budget >= 0) {
        const auto allowed = std::min<std::uint64_t>(wanted, static_cast<std::uint64_t>(budget));
        if (faultBudget.compare_exchange_weak(budget,
                                              budget - static_cast<std::int64_t>(allowed))) {
            if (allowed < wanted) {
                error = faultError.load();
            }
            return static_cast<std::size_t>(allowed);
        }
    }
    return wanted;
}

[[noreturn]] void fail(Step step, int error, const std::string& what) {
    throw AtomicFileError(step, error, what);
}

} // namespace

std::filesystem::path folderOf(const std::filesystem::path& file) {
    const auto folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

std::error_code syncFolder(const std::filesystem::path& folder) {
    const posix::UniqueFd fd(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return {errno, std::generic_category()};
    }
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        return {errno, std::generic_category()};
    }
    return {};
}

bool isAtomicFileTemporaryName(std::string_view name, std::string_view targetName) {
    const std::size_t length = targetName.size() + 1 + kTagDigits + kTemporarySuffix.size();
    if (name.size() != length || !name.starts_with(targetName) || name[targetName.size()] != '.' ||
        !name.ends_with(kTemporarySuffix)) {
        return false;
    }
    const auto tag = name.substr(targetName.size() + 1, kTagDigits);
    return std::all_of(tag.begin(), tag.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

AtomicFile::AtomicFile(const std::filesystem::path& target, const AtomicFileOptions& options)
    : target_(target), mode_(options.mode) {
    struct stat existing {};
    const bool exists = ::lstat(target.c_str(), &existing) == 0;
    if (mode_ == AtomicFileMode::CreateNew && exists) {
        fail(Step::Exists, EEXIST, target.string() + " already exists");
    }
    if (exists && S_ISLNK(existing.st_mode)) {
        target_ = followedLink(target);
        if (target_.empty() || target_ == target || ::stat(target_.c_str(), &existing) != 0) {
            fail(Step::Target, ELOOP, "cannot follow the link " + target.string());
        }
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        fail(Step::Target, EISDIR, target_.string() + " is not a regular file");
    }

    // Private until it has its final mode.
    const mode_t createMode = exists || options.exactMode ? 0600 : options.newFileMode;
    std::random_device random;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = temporaryName(target_, random());
        fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd_ < 0 && errno != EEXIST) {
            const int error = errno;
            fail(Step::Create, error, "cannot create a file in " + folderOf(target_).string());
        }
        // Between the creation and the lock, a cleaner may look at the
        // empty file: then another name is tried (and the empty file goes,
        // unless the cleaner took it already). Where the file system cannot
        // lock, no cleaner can either, and the file is safe unlocked.
        if (fd_ >= 0 && options.lockTemporary) {
            const bool locked = lockFileExclusive(fd_) != FileLockResult::HeldElsewhere;
            const bool named = stillNamed(fd_, temporary_);
            if (!locked || !named) {
                if (named) {
                    ::unlink(temporary_.c_str());
                }
                posix::UniqueFd(std::exchange(fd_, -1));
            }
        }
    }
    if (fd_ < 0) {
        fail(Step::Create, EEXIST, "no free temporary name beside " + target_.string());
    }
    int modeError = 0;
    if (exists) {
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            // Works only with the privilege to give files away; the mode is
            // what matters otherwise.
            (void)::fchown(fd_, existing.st_uid, existing.st_gid);
        }
        modeError = ::fchmod(fd_, existing.st_mode & 07777) == 0 ? 0 : errno;
    } else if (options.exactMode) {
        // Set outright: the umask must not take bits the caller asked for.
        modeError = ::fchmod(fd_, options.newFileMode) == 0 ? 0 : errno;
    }
    if (modeError != 0) {
        ::unlink(temporary_.c_str());
        posix::UniqueFd(std::exchange(fd_, -1));
        fail(Step::Permissions, modeError, "cannot set the permissions of " + temporary_.string());
    }
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)),
      mode_(other.mode_), fd_(std::exchange(other.fd_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

AtomicFile::~AtomicFile() {
    // Removed while still locked: the file is never there unlocked.
    if (!committed_ && fd_ >= 0) {
        ::unlink(temporary_.c_str());
    }
    posix::UniqueFd(std::exchange(fd_, -1));
}

void AtomicFile::writeAt(std::uint64_t offset, std::string_view bytes) {
    writeAt(offset, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void AtomicFile::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) {
        fail(Step::Write, EBADF, "cannot write to " + target_.string() + ": it is in place");
    }
    int injected = 0;
    const std::size_t allowed = allowedByFault(bytes.size(), injected);
    std::size_t done = 0;
    while (done < allowed) {
        const ssize_t n =
            ::pwrite(fd_, bytes.data() + done, allowed - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail(Step::Write, n < 0 ? errno : EIO, "cannot write " + temporary_.string());
        }
        done += static_cast<std::size_t>(n);
    }
    if (injected != 0) {
        fail(Step::Write, injected, "cannot write " + temporary_.string());
    }
}

std::error_code AtomicFile::commit() {
    if (fd_ < 0) {
        fail(Step::Move, EBADF, target_.string() + " is already in place");
    }
    // Before the move: otherwise a crash right after it could leave the new
    // name on a file whose content never reached the disk. Every write
    // error shows here, so the descriptor (and with it the lock) can stay
    // open until the file is in place.
    if (::fsync(fd_) != 0) {
        fail(Step::Sync, errno, "cannot write " + temporary_.string() + " to disk");
    }
    if (mode_ == AtomicFileMode::CreateNew) {
        if (const int error = renameNoReplace(temporary_, target_); error != 0) {
            fail(error == EEXIST ? Step::Exists : Step::Move, error,
                 "cannot create " + target_.string());
        }
    } else if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail(Step::Move, errno, "cannot replace " + target_.string());
    }
    committed_ = true;
    // Flushed already: a late error of close has nothing left to report.
    posix::UniqueFd(std::exchange(fd_, -1));
    return syncFolder(folderOf(target_));
}

ScopedWriteFault::ScopedWriteFault(std::uint64_t bytesAllowed, int error) {
    faultError.store(error);
    faultBudget.store(static_cast<std::int64_t>(bytesAllowed));
}

ScopedWriteFault::~ScopedWriteFault() {
    faultBudget.store(-1);
}

} // namespace platform
