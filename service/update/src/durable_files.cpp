#include "update/durable_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace update {
namespace {

std::string failure(const std::string& what, const std::filesystem::path& file, int error) {
    return "cannot " + what + " " + file.string() + ": " + std::strerror(error);
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void writeFileDurably(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    // Not through a link someone left under the temporary name.
    const int fd = ::open(temporary.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        throw std::runtime_error(failure("create", temporary, errno));
    }
    const bool written = writeAll(fd, text);
    int error = errno;
    const bool synced = written && ::fsync(fd) == 0;
    if (written && !synced) {
        error = errno;
    }
    const bool closed = ::close(fd) == 0;
    if (!written || !synced || !closed) {
        ::unlink(temporary.c_str());
        throw std::runtime_error(failure("write", temporary, closed ? error : errno));
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        error = errno;
        ::unlink(temporary.c_str());
        throw std::runtime_error(failure("replace", file, error));
    }
    syncFolder(file.parent_path());
}

void removeFileDurably(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        throw std::runtime_error(failure("remove", file, errno));
    }
    syncFolder(file.parent_path());
}

} // namespace update
