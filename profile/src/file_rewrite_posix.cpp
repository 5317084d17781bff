#include "file_rewrite.h"
#include "platform/posix/unique_fd.h"
#include "profile/profile_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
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

std::filesystem::path folderOf(const std::filesystem::path& file) {
    const auto folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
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

// The new content under a temporary name in the target's folder. Until it is
// moved into place, the destructor removes it, whatever went wrong.
class TemporaryFile {
public:
    TemporaryFile(const std::filesystem::path& target, mode_t mode,
                  const std::filesystem::path& shownName)
        : shownName_(shownName) {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char tag[16];
            std::snprintf(tag, sizeof tag, ".%08x.tmp", static_cast<unsigned>(random()));
            auto candidate = target;
            candidate += tag;
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd >= 0) {
                path_ = std::move(candidate);
                fd_ = fd;
                return;
            }
            if (errno != EEXIST) {
                fail(shownName_, "cannot create a file in " + folderOf(target).string() + " (" +
                                     systemError(errno) + ")");
            }
        }
        fail(shownName_, "no free temporary name in " + folderOf(target).string());
    }

    ~TemporaryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!path_.empty() && !moved_) {
            ::unlink(path_.c_str());
        }
    }

    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }

    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                fail(shownName_, "cannot write " + path_.string() + " (" +
                                     (n < 0 ? systemError(errno) : "nothing was written") + ")");
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Flushed to disk before the move: otherwise a crash right after it could
    // leave the new name pointing at a file whose content never got there.
    void moveOver(const std::filesystem::path& target) {
        if (::fsync(fd_) != 0) {
            fail(shownName_,
                 "cannot flush " + path_.string() + " to disk (" + systemError(errno) + ")");
        }
        if (::close(std::exchange(fd_, -1)) != 0) {
            fail(shownName_,
                 "cannot flush " + path_.string() + " to disk (" + systemError(errno) + ")");
        }
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            fail(shownName_, "cannot move the new content into place (" + systemError(errno) + ")");
        }
        moved_ = true;
    }

    // Like moveOver, but never replaces anything: false when `target`
    // exists. A hard link is the one step that both gives the name and
    // refuses an existing one on every local file system.
    bool linkAs(const std::filesystem::path& target) {
        if (::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) {
            fail(shownName_,
                 "cannot flush " + path_.string() + " to disk (" + systemError(errno) + ")");
        }
        if (::link(path_.c_str(), target.c_str()) != 0) {
            if (errno == EEXIST) {
                return false;
            }
            fail(shownName_, "cannot give the new file its name (" + systemError(errno) + ")");
        }
        return true;
    }

private:
    std::filesystem::path shownName_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool moved_ = false;
};

// Makes the move itself durable. File systems that cannot flush a folder say
// EINVAL; there is nothing more to do on those.
void syncFolder(const std::filesystem::path& folder, const std::filesystem::path& shownName) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int error = fd.get() < 0 ? errno : 0;
    if (fd.get() >= 0 && ::fsync(fd.get()) != 0 && errno != EINVAL) {
        error = errno;
    }
    if (error != 0) {
        fail(shownName,
             "the new content is in place, but its folder could not be flushed to disk (" +
                 systemError(error) + "); after a power failure the old one may return");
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
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // A file that replaces another starts private and gets the old mode
    // before any byte is written, so the content is never more exposed than
    // it was.
    TemporaryFile temporary(target, exists ? 0600 : 0666, shownName);
    if (exists) {
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            // Works only with the privilege to give files away; the mode is
            // what matters otherwise.
            (void)::fchown(temporary.fd(), existing.st_uid, existing.st_gid);
        }
        if (::fchmod(temporary.fd(), existing.st_mode & 07777) != 0) {
            fail(shownName,
                 "cannot set the permissions of the new content (" + systemError(errno) + ")");
        }
    }
    temporary.write(bytes);
    temporary.moveOver(target);
    syncFolder(folderOf(target), shownName);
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
    TemporaryFile temporary(target, 0600, shownName);
    // Set outright: the umask must not take away the owner's write bit,
    // which would mark the new file read-only for every later write.
    if (::fchmod(temporary.fd(), mode) != 0) {
        fail(shownName, "cannot set the permissions of the new file (" + systemError(errno) + ")");
    }
    temporary.write(bytes);
    if (!temporary.linkAs(target)) {
        return false;
    }
    syncFolder(folderOf(target), shownName);
    return true;
}

} // namespace profile::detail
