#include "jet4/errors.h"
#include "jet4/file_replacement.h"
#include "platform/file_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace jet4 {
namespace {

// Page-sized writes one system call each would cost more than the copying
// they do; a megabyte at a time is as fast as any larger amount.
constexpr std::size_t kGatherBytes = std::size_t(1) << 20;

// Every so many bytes the system is asked to start writing them to disk, so
// that the final flush waits for the last stretch only instead of for the
// whole file, while the caller goes on computing.
constexpr std::uint64_t kWritebackBytes = std::uint64_t(8) << 20;

std::string systemError(int error) {
    return std::strerror(error);
}

std::filesystem::path folderOf(const std::filesystem::path& file) {
    const auto folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTagDigits = 8;

std::filesystem::path temporaryName(const std::filesystem::path& target, std::uint32_t tag) {
    char hex[kTagDigits + 1];
    std::snprintf(hex, sizeof hex, "%08x", tag);
    auto name = target;
    name += std::string(".") + hex + std::string(kTemporarySuffix);
    return name;
}

// Whether `name` is what temporaryName gives for a target called `target`.
bool isTemporaryName(const std::string& name, const std::string& target) {
    const std::size_t length = target.size() + 1 + kTagDigits + kTemporarySuffix.size();
    if (name.size() != length || name.compare(0, target.size(), target) != 0 ||
        name[target.size()] != '.' || !name.ends_with(kTemporarySuffix)) {
        return false;
    }
    for (std::size_t i = target.size() + 1; i < target.size() + 1 + kTagDigits; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The file a replacement of `target` writes: a link's destination, so that
// a database reached through a link is replaced, not the link.
std::filesystem::path replacedFile(const std::filesystem::path& target) {
    struct stat entry {};
    if (::lstat(target.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        std::error_code ec;
        auto resolved = std::filesystem::canonical(target, ec);
        if (!ec) {
            return resolved;
        }
    }
    return target;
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

// Makes the rename itself durable. File systems that cannot sync a folder
// say EINVAL; there is nothing more to do on those.
void syncFolder(const std::filesystem::path& folder, const std::filesystem::path& target) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (::fsync(fd) != 0 && errno != EINVAL) {
            error = errno;
        }
        ::close(fd);
    }
    if (error != 0) {
        throw FileError(target.string() + " was written, but its folder could not be flushed to " +
                        "disk (" + systemError(error) +
                        "); after a power failure the old file may come back");
    }
}

} // namespace

FileReplacement::FileReplacement(const std::filesystem::path& target, ReplacementMode mode)
    : target_(target), mode_(mode) {
    struct stat existing {};
    const bool exists = ::lstat(target.c_str(), &existing) == 0;
    if (mode == ReplacementMode::CreateNew && exists) {
        throw FileError(target.string() + " already exists; choose a name that is not in use");
    }
    if (exists && S_ISLNK(existing.st_mode)) {
        target_ = replacedFile(target);
        if (target_ == target || ::stat(target_.c_str(), &existing) != 0) {
            throw FileError("cannot follow the link " + target.string());
        }
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        throw FileError(target_.string() + " is not a regular file, so it cannot be replaced");
    }

    std::random_device random;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = temporaryName(target_, random());
        fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) {
            const int error = errno;
            throw FileError("cannot create a file in " + folderOf(target_).string() + ": " +
                            systemError(error));
        }
        // Between the creation and the lock, a cleaner may look at the
        // empty file: then another name is tried (and the empty file goes,
        // unless the cleaner took it already). Where the file system cannot
        // lock, no cleaner can either, and the file is safe unlocked.
        if (fd_ >= 0) {
            const bool locked =
                platform::lockFileExclusive(fd_) != platform::FileLockResult::HeldElsewhere;
            const bool named = stillNamed(fd_, temporary_);
            if (!locked || !named) {
                if (named) {
                    ::unlink(temporary_.c_str());
                }
                ::close(std::exchange(fd_, -1));
            }
        }
    }
    if (fd_ < 0) {
        throw FileError("cannot find a free temporary name beside " + target_.string());
    }
    if (exists) {
        // Before any byte is written, so data never sits in a file more open
        // than the original. Taking over the owner works only with the right
        // privileges; the mode is what matters otherwise.
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            (void)::fchown(fd_, existing.st_uid, existing.st_gid);
        }
        if (::fchmod(fd_, existing.st_mode & 07777) != 0) {
            const int error = errno;
            ::close(fd_);
            ::unlink(temporary_.c_str());
            throw FileError("cannot set the permissions of " + temporary_.string() + ": " +
                            systemError(error));
        }
    }
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)),
      mode_(other.mode_), fd_(std::exchange(other.fd_, -1)), size_(other.size_),
      committed_(std::exchange(other.committed_, true)), gathered_(std::move(other.gathered_)),
      gatheredAt_(other.gatheredAt_), unsynced_(other.unsynced_),
      backgroundSync_(std::move(other.backgroundSync_)) {}

FileReplacement::~FileReplacement() {
    // The flush still running uses the descriptor about to be closed.
    (void)awaitBackgroundSync();
    // Removed while still locked: the file is never there unlocked.
    if (!committed_) {
        ::unlink(temporary_.c_str());
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void FileReplacement::append(std::span<const std::uint8_t> bytes) {
    writeAt(size_, bytes);
}

void FileReplacement::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) {
        throw FileError("cannot write to " + target_.string() + ": the file is already in place");
    }
    if (!gathered_.empty() && offset != gatheredAt_ + gathered_.size()) {
        flushGathered();
    }
    if (gathered_.empty()) {
        gatheredAt_ = offset;
        gathered_.reserve(kGatherBytes);
    }
    gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
    size_ = std::max(size_, offset + bytes.size());
    if (gathered_.size() >= kGatherBytes) {
        flushGathered();
    }
}

void FileReplacement::flush() {
    if (fd_ < 0) {
        throw FileError("cannot write to " + target_.string() + ": the file is already in place");
    }
    flushGathered();
    // The caller reads the file back now; meanwhile the disk may as well be
    // busy with it, so that commit() finds little left to wait for. The
    // flush itself waits for the device, which is time the caller can use.
    if (const int error = awaitBackgroundSync(); error != 0) {
        throw FileError("cannot write " + temporary_.string() + " to disk: " + systemError(error));
    }
    unsynced_ = 0;
    try {
        backgroundSync_ =
            std::async(std::launch::async, [fd = fd_] { return ::fsync(fd) == 0 ? 0 : errno; });
    } catch (const std::system_error&) {
        // No thread to spare: commit() flushes it all the same, only later.
    }
}

int FileReplacement::awaitBackgroundSync() {
    return backgroundSync_.valid() ? backgroundSync_.get() : 0;
}

void FileReplacement::flushGathered() {
    if (gathered_.empty()) {
        return;
    }
    writeThrough(gatheredAt_, gathered_);
    unsynced_ += gathered_.size();
    gathered_.clear();
    if (unsynced_ >= kWritebackBytes) {
        unsynced_ = 0;
        // Only a hint: whatever it does not do, commit's fsync does.
        (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
}

void FileReplacement::writeThrough(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw FileError("cannot write " + temporary_.string() + ": " +
                            (n < 0 ? systemError(errno) : std::string("nothing was written")));
        }
        done += static_cast<std::size_t>(n);
    }
}

void FileReplacement::commit() {
    if (fd_ < 0) {
        throw FileError(target_.string() + " is already in place");
    }
    flushGathered();
    if (const int error = awaitBackgroundSync(); error != 0) {
        throw FileError("cannot write " + temporary_.string() + " to disk: " + systemError(error));
    }
    // Quick when flush() already put everything on disk; needed for any
    // write that came after it. Every write error shows here, so the
    // descriptor (and with it the lock) can stay open until the file is in
    // place.
    if (::fsync(fd_) != 0) {
        throw FileError("cannot write " + temporary_.string() + " to disk: " + systemError(errno));
    }
    if (mode_ == ReplacementMode::CreateNew) {
        if (const int error = renameNoReplace(temporary_, target_); error != 0) {
            throw FileError(error == EEXIST
                                ? target_.string() +
                                      " already exists; choose a name that is not in use"
                                : "cannot create " + target_.string() + ": " + systemError(error));
        }
    } else if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        throw FileError("cannot replace " + target_.string() + ": " + systemError(errno));
    }
    committed_ = true;
    ::close(std::exchange(fd_, -1));
    syncFolder(folderOf(target_), target_);
}

namespace {

// The regular files beside `target` named as its replacements' temporary
// files, sorted.
std::vector<std::filesystem::path> temporaryFiles(const std::filesystem::path& target) {
    const std::filesystem::path file = replacedFile(target);
    const std::string name = file.filename().string();
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    std::filesystem::directory_iterator entries(folderOf(file), ec);
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        std::error_code typeError;
        if (isTemporaryName(entries->path().filename().string(), name) &&
            entries->is_regular_file(typeError) && !entries->is_symlink(typeError)) {
            found.push_back(entries->path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

std::vector<ReplacementTemporary> findReplacementTemporaries(const std::filesystem::path& target) {
    std::vector<ReplacementTemporary> found;
    for (std::filesystem::path& path : temporaryFiles(target)) {
        const bool inUse = platform::fileLockedElsewhere(path);
        found.push_back({std::move(path), inUse});
    }
    return found;
}

std::vector<std::filesystem::path> removeAbandonedTemporaries(const std::filesystem::path& target) {
    std::vector<std::filesystem::path> removed;
    for (std::filesystem::path& path : temporaryFiles(target)) {
        if (platform::removeFileIfUnlocked(path) == platform::UnlockedRemoval::Removed) {
            removed.push_back(std::move(path));
        }
    }
    return removed;
}

} // namespace jet4
