#include "core/log_file.h"

#include "platform/posix/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

LogFileState inspectOpenLog(const FileDescriptor& fd, const std::filesystem::path& file) {
    struct stat info {};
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

// One write puts the whole addition at the end, so a crash leaves either
// nothing or the line; a short write (a full disk) is finished or reported.
void appendAll(FileDescriptor& fd, const std::filesystem::path& file, std::string_view bytes,
               std::error_code folderError) {
    auto fail = [&](int error) {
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
    };
    if (!fd.valid()) {
        fail(errno);
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail(n < 0 ? errno : ENOSPC);
        }
        written += static_cast<std::size_t>(n);
    }
    if (const int error = fd.close()) {
        fail(error);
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
    return inspectOpenLog(fd, file);
}

struct OpenLogFile::Handle {
    explicit Handle(int descriptor) : fd(descriptor) {}
    FileDescriptor fd;
};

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

LogFileState OpenLogFile::inspect() const {
    return inspectOpenLog(handle_->fd, file_);
}

void OpenLogFile::append(std::string_view bytes) {
    appendAll(handle_->fd, file_, bytes, {});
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
    appendAll(fd, file, bytes, folderError);
}

} // namespace core
