#include "core/log_privacy.h"

#include "platform/posix/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace core {
namespace {

constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Through the descriptor, so what is checked is what is changed and written.
LogPrivacy makePrivate(int fd, const std::filesystem::path& path, const char* what,
                       mode_t expectedType) {
    const std::string named = std::string(what) + ' ' + path.string();
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return {"its " + named + " cannot be checked: " + std::strerror(errno)};
    // A log path that leads to a device or a pipe is left as it is: its mode
    // is the system's (changing /dev/full would lock other users out of it),
    // and who reads it is not a matter of file permissions.
    if ((info.st_mode & S_IFMT) != expectedType)
        return {"its " + named + " is not a " +
                (expectedType == S_IFREG ? "regular file" : "folder")};
    // Not even root changes another user's file behind their back; and
    // whoever owns it reads it whatever its mode.
    if (info.st_uid != ::geteuid())
        return {"its " + named + " belongs to another user (uid " + std::to_string(info.st_uid) +
                ")"};
    if ((info.st_mode & kOthersBits) == 0)
        return {};
    if (::fchmod(fd, info.st_mode & ~kOthersBits & 07777) != 0) {
        return {"its " + named + " is open to other users (mode " + octal(info.st_mode) +
                ") and cannot be made private: " + std::strerror(errno)};
    }
    return {};
}

} // namespace

LogPrivacy makeLogFolderPrivate(const std::filesystem::path& folder) {
    const platform::posix::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return {};
        return {"its folder " + folder.string() + " cannot be checked: " + std::strerror(errno)};
    }
    return makePrivate(fd.get(), folder, "folder", S_IFDIR);
}

LogPrivacy makeLogFilePrivate(int fd, const std::filesystem::path& file) {
    return makePrivate(fd, file, "file", S_IFREG);
}

} // namespace core
