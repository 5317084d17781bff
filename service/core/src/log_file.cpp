#include "core/log_file.h"

#include "platform/file_change_watch.h"
#include "platform/posix/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace core {
namespace {

std::string errorText(int error) {
    return std::strerror(error);
}

using FileDescriptor = platform::posix::UniqueFd;

[[noreturn]] void throwReadError(const std::filesystem::path& file, int error) {
    throw std::runtime_error("cannot read the activity log " + file.string() + ": " +
                             errorText(error) + " (check that you may read this file)");
}

// Reads up to `size` bytes at `offset`, fewer only at the end of the file.
std::string readAt(const FileDescriptor& fd, const std::filesystem::path& file, off_t offset,
                   std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n =
            ::pread(fd.get(), bytes.data() + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throwReadError(file, errno);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

} // namespace

namespace {

// `info` receives what fstat found: the file's identity and size at inspection.
LogFileState inspectOpenLog(const FileDescriptor& fd, const std::filesystem::path& file,
                            struct stat& info) {
    if (::fstat(fd.get(), &info) != 0) {
        throwReadError(file, errno);
    }

    LogFileState state;
    const std::string head = readAt(fd, file, 0, kLogHeadSize);
    state.encoding = detectLogEncoding(head);

    const auto size = static_cast<std::size_t>(info.st_size);
    const std::size_t textStart = byteOrderMark(state.encoding).size();
    const std::size_t unit = codeUnitSize(state.encoding);
    if (size > textStart) {
        const std::size_t tailSize = std::min(unit, size - textStart);
        const std::string tail = readAt(fd, file, static_cast<off_t>(size - tailSize), tailSize);
        state.lastLineOpen = !isLineBreakUnit(tail, state.encoding);
    }
    return state;
}

[[noreturn]] void throwWriteError(const std::filesystem::path& file, int error,
                                  std::error_code folderError) {
    std::string message =
        "cannot write the activity log " + file.string() + ": " + errorText(error);
    if (folderError) {
        message += " (its folder " + file.parent_path().string() +
                   " could not be created: " + folderError.message() + ")";
    } else {
        message += " (check that you may write to this file and its folder, and that the "
                   "disk is not full)";
    }
    throw std::runtime_error(message);
}

// One write puts the whole addition at the end, so a crash leaves either
// nothing or the line; a short write (a full disk) is finished or reported.
void writeAll(const FileDescriptor& fd, const std::filesystem::path& file, std::string_view bytes,
              std::error_code folderError) {
    if (!fd.valid()) {
        throwWriteError(file, errno, folderError);
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throwWriteError(file, n < 0 ? errno : ENOSPC, folderError);
        }
        written += static_cast<std::size_t>(n);
    }
}

} // namespace

LogFileState inspectLogFile(const std::filesystem::path& file) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        // No file, or a folder on the way that is missing or is not a folder:
        // the log starts here, and creating it reports what is wrong.
        if (errno == ENOENT || errno == ENOTDIR) {
            return {};
        }
        throwReadError(file, errno);
    }
    struct stat info {};
    return inspectOpenLog(fd, file, info);
}

struct OpenLogFile::Handle {
    explicit Handle(int descriptor) : fd(descriptor) {}
    FileDescriptor fd;
    // The file as inspect() found it, and its size since our last append.
    dev_t device = 0;
    ino_t inode = 0;
    off_t expectedSize = -1;
    // No change to the file bears a later time than this but someone else's.
    timespec lastKnownChange{};
    uid_t user = ::geteuid();
};

namespace {

bool isLater(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

} // namespace

OpenLogFile::OpenLogFile(std::filesystem::path file)
    : file_(std::move(file)),
      handle_(std::make_unique<Handle>(::open(file_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC))) {}

OpenLogFile::~OpenLogFile() = default;

bool OpenLogFile::isOpen() const {
    return handle_->fd.valid();
}

LogPrivacy OpenLogFile::makePrivate() const {
    return makeLogFilePrivate(handle_->fd.get(), file_);
}

LogFileState OpenLogFile::inspect() {
    Handle& handle = *handle_;
    handle.expectedSize = -1;
    struct stat info {};
    const LogFileState state = inspectOpenLog(handle.fd, file_, info);
    handle.device = info.st_dev;
    handle.inode = info.st_ino;
    handle.expectedSize = info.st_size;
    handle.lastKnownChange = info.st_mtim;
    return state;
}

void OpenLogFile::append(std::string_view bytes) {
    Handle& handle = *handle_;
    // Until the write is whole, what the file ends with is not known.
    const off_t before = std::exchange(handle.expectedSize, -1);
    writeAll(handle.fd, file_, bytes, {});
    // The system stamps the write with a time no later than now (on a clock
    // read without a system call), so a later stamp is someone else's.
    if (before >= 0 && ::clock_gettime(CLOCK_REALTIME, &handle.lastKnownChange) == 0) {
        handle.expectedSize = before + static_cast<off_t>(bytes.size());
    }
}

bool OpenLogFile::sameAsLastUse() const {
    const Handle& handle = *handle_;
    if (!handle.fd.valid() || handle.expectedSize < 0) {
        return false;
    }
    // One stat of the path answers all of it: the name still leads to our
    // file, no one cut it or wrote to it since (so its encoding and whether
    // its last line is open are as we left them), and it is still private.
    // A write by someone else within the same tick of the system's file
    // clock that leaves the size as it was goes unseen; nothing else does.
    struct stat info {};
    if (::stat(file_.c_str(), &info) != 0) {
        return false;
    }
    return S_ISREG(info.st_mode) && info.st_dev == handle.device && info.st_ino == handle.inode &&
           info.st_size == handle.expectedSize && !isLater(info.st_mtim, handle.lastKnownChange) &&
           info.st_uid == handle.user && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool OpenLogFile::watchWith(platform::FileChangeWatch& watch) const {
    return handle_->fd.valid() && watch.watch(handle_->fd.get());
}

std::error_code createPrivateFolders(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return {};
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        return {};
    }
    const std::filesystem::path parent = folder.parent_path();
    if (parent != folder) {
        if (std::error_code error = createPrivateFolders(parent)) {
            return error;
        }
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {errno, std::generic_category()};
    }
    return {};
}

void appendToLogFile(const std::filesystem::path& file, std::string_view bytes,
                     std::error_code folderError) {
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    writeAll(fd, file, bytes, folderError);
    // Where the system reports a write error only when the file is closed.
    if (const int error = fd.close()) {
        throwWriteError(file, error, folderError);
    }
}

} // namespace core
