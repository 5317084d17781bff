#include "jet4/errors.h"
#include "jet4/file_replacement.h"
#include "platform/file_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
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

FileError fileError(const platform::AtomicFileError& error, const std::filesystem::path& target) {
    using Step = platform::AtomicFileError::Step;
    switch (error.step()) {
    case Step::Exists:
        return FileError(target.string() + " already exists; choose a name that is not in use");
    case Step::Target:
        if (error.code().value() != ELOOP) {
            return FileError(replacedFile(target).string() +
                             " is not a regular file, so it cannot be replaced");
        }
        return FileError(error.what());
    default:
        return FileError(error.what());
    }
}

platform::AtomicFile openTemporary(const std::filesystem::path& target, ReplacementMode mode) {
    try {
        return platform::AtomicFile(target,
                                    {.mode = mode == ReplacementMode::CreateNew
                                                 ? platform::AtomicFileMode::CreateNew
                                                 : platform::AtomicFileMode::ReplaceExisting,
                                     .lockTemporary = true});
    } catch (const platform::AtomicFileError& error) {
        throw fileError(error, target);
    }
}

} // namespace

FileReplacement::FileReplacement(const std::filesystem::path& target, ReplacementMode mode)
    : file_(openTemporary(target, mode)) {}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : file_(std::move(other.file_)), size_(other.size_), gathered_(std::move(other.gathered_)),
      gatheredAt_(other.gatheredAt_), unsynced_(other.unsynced_),
      backgroundSync_(std::move(other.backgroundSync_)) {}

FileReplacement::~FileReplacement() {
    // The flush still running uses the descriptor about to be closed.
    (void)awaitBackgroundSync();
}

void FileReplacement::append(std::span<const std::uint8_t> bytes) {
    writeAt(size_, bytes);
}

void FileReplacement::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (file_.fd() < 0) {
        throw FileError("cannot write to " + target().string() + ": the file is already in place");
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
    if (file_.fd() < 0) {
        throw FileError("cannot write to " + target().string() + ": the file is already in place");
    }
    flushGathered();
    // The caller reads the file back now; meanwhile the disk may as well be
    // busy with it, so that commit() finds little left to wait for. The
    // flush itself waits for the device, which is time the caller can use.
    if (const int error = awaitBackgroundSync(); error != 0) {
        throw FileError("cannot write " + temporaryPath().string() +
                        " to disk: " + systemError(error));
    }
    unsynced_ = 0;
    try {
        backgroundSync_ = std::async(std::launch::async,
                                     [fd = file_.fd()] { return ::fsync(fd) == 0 ? 0 : errno; });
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
        (void)::sync_file_range(file_.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
}

void FileReplacement::writeThrough(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    try {
        file_.writeAt(offset, bytes);
    } catch (const platform::AtomicFileError& error) {
        throw fileError(error, target());
    }
}

void FileReplacement::commit() {
    if (file_.fd() < 0) {
        throw FileError(target().string() + " is already in place");
    }
    flushGathered();
    if (const int error = awaitBackgroundSync(); error != 0) {
        throw FileError("cannot write " + temporaryPath().string() +
                        " to disk: " + systemError(error));
    }
    std::error_code folderError;
    try {
        folderError = file_.commit();
    } catch (const platform::AtomicFileError& error) {
        throw fileError(error, target());
    }
    if (folderError) {
        throw FileError(target().string() + " was written, but its folder could not be flushed " +
                        "to disk (" + systemError(folderError.value()) +
                        "); after a power failure the old file may come back");
    }
}

namespace {

// The regular files beside `target` named as its replacements' temporary
// files, sorted.
std::vector<std::filesystem::path> temporaryFiles(const std::filesystem::path& target) {
    const std::filesystem::path file = replacedFile(target);
    const std::string name = file.filename().string();
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    std::filesystem::directory_iterator entries(platform::folderOf(file), ec);
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        std::error_code typeError;
        if (platform::isAtomicFileTemporaryName(entries->path().filename().string(), name) &&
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
