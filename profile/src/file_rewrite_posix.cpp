#include "file_rewrite.h"
#include "platform/atomic_file.h"
#include "platform/posix/unique_fd.h"
#include "profile/profile_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace profile::detail {
namespace {

std::string systemError(int error) {
    return std::strerror(error);
}

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& reason) {
    throw ProfileWriteError("cannot write " + file.string() + ": " + reason);
}

using Descriptor = platform::posix::UniqueFd;

std::string readAll(int fd, std::size_t maxSize, const std::filesystem::path& shownName) {
    std::string bytes;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail(shownName, "cannot read it (" + systemError(errno) + ")");
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > maxSize) {
            // Also when it grew after the size was checked.
            fail(shownName, "it is larger than " + std::to_string(maxSize) + " bytes");
        }
    }
}

std::string reasonFor(const platform::AtomicFileError& error) {
    using Step = platform::AtomicFileError::Step;
    const std::string system = systemError(error.code().value());
    switch (error.step()) {
    case Step::Create:
        return "cannot create a file beside it (" + system + ")";
    case Step::Permissions:
        return "cannot set the permissions of the new content (" + system + ")";
    case Step::Write:
        return "cannot write the new content (" + system + ")";
    case Step::Sync:
        return "cannot flush the new content to disk (" + system + ")";
    default:
        return "cannot move the new content into place (" + system + ")";
    }
}

void reportFolderSync(std::error_code error, const std::filesystem::path& shownName) {
    if (error) {
        fail(shownName,
             "the new content is in place, but its folder could not be flushed to disk (" +
                 systemError(error.value()) + "); after a power failure the old one may return");
    }
}

} // namespace

FileToRewrite readForRewrite(const std::filesystem::path& file, std::size_t maxSize) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return {file, std::nullopt};
        }
        fail(file, systemError(errno));
    }
    std::filesystem::path target = file;
    if (S_ISLNK(status.st_mode)) {
        std::error_code error;
        target = std::filesystem::canonical(file, error);
        if (error) {
            fail(file, "cannot follow the symbolic link (" + error.message() + ")");
        }
        if (::stat(target.c_str(), &status) != 0) {
            fail(file, "cannot follow the symbolic link (" + systemError(errno) + ")");
        }
    }
    if (!S_ISREG(status.st_mode)) {
        fail(file, "it is not a regular file");
    }
    // The read-only mark of Windows shows here as the owner's missing write
    // bit. Root may write such a file anyway, and moving a new file over it
    // needs only the folder's permission, so the bit is checked itself: a file
    // the user made read-only stays unchanged for every caller.
    if ((status.st_mode & S_IWUSR) == 0) {
        fail(file, "the file is read-only");
    }
    // The move would replace a file of another user that we may not write,
    // given a writable folder; refuse what writing in place would refuse.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        fail(file, "no permission to change it (" + systemError(errno) + ")");
    }
    if (static_cast<std::uintmax_t>(status.st_size) > maxSize) {
        fail(file, "it is larger than " + std::to_string(maxSize) + " bytes");
    }
    Descriptor fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        fail(file, "cannot read it (" + systemError(errno) + ")");
    }
    return {target, readAll(fd.get(), maxSize, file)};
}

void replaceFile(const std::filesystem::path& target, std::string_view bytes,
                 const std::filesystem::path& shownName) {
    std::error_code folderError;
    try {
        platform::AtomicFile file(target);
        file.writeAt(0, bytes);
        folderError = file.commit();
    } catch (const platform::AtomicFileError& error) {
        fail(shownName, reasonFor(error));
    }
    reportFolderSync(folderError, shownName);
}

void makePrivateFolders(const std::filesystem::path& folder,
                        const std::filesystem::path& shownName) {
    struct stat status {};
    if (folder.empty() || ::stat(folder.c_str(), &status) == 0) {
        return;
    }
    if (folder.has_relative_path() && folder.parent_path() != folder) {
        makePrivateFolders(folder.parent_path(), shownName);
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        fail(shownName,
             "cannot create the folder " + folder.string() + " (" + systemError(errno) + ")");
    }
}

bool createFileOnce(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                    const std::filesystem::path& shownName) {
    std::error_code folderError;
    try {
        // The exact mode: the umask must not take away the owner's write
        // bit, which would mark the new file read-only for every later write.
        platform::AtomicFile file(
            target,
            {.mode = platform::AtomicFileMode::CreateNew, .newFileMode = mode, .exactMode = true});
        file.writeAt(0, bytes);
        folderError = file.commit();
    } catch (const platform::AtomicFileError& error) {
        if (error.step() == platform::AtomicFileError::Step::Exists) {
            return false;
        }
        fail(shownName, reasonFor(error));
    }
    reportFolderSync(folderError, shownName);
    return true;
}

} // namespace profile::detail
