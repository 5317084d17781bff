/*
 * Keeps the installed-version record, which is one version and a line break in a file of the
 * program folder, and derives from it the version an update must beat. readInstalledVersion sorts
 * the file into absent, unusable or known, and recordInstalledVersion writes it durably.
 * versionToExceed takes the higher of the record and the running version. It names none when the
 * record is unusable, which stops updates until the file is fixed or removed.
 */
#include "update/installed_version.h"

#include "platform/posix/unique_fd.h"
#include "update/durable_files.h"
#include "update/version.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace update {
namespace {

// "4294967295." four times and a line break fit with room to spare.
constexpr std::size_t kMaxRecordSize = 256;

InstalledVersion unusable(const std::filesystem::path& file, const std::string& why) {
    return {InstalledVersion::State::Unusable,
            {},
            file.string() + " " + why +
                "; no update is installed until it holds the highest version installed "
                "(or is removed)"};
}

} // namespace

InstalledVersion readInstalledVersion(const std::filesystem::path& programDirectory) {
    const auto file = programDirectory / kInstalledVersionFileName;
    // O_NONBLOCK: a FIFO under this name must not hang the caller.
    const platform::posix::UniqueFd descriptor(
        ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const int fd = descriptor.get();
    if (fd < 0) {
        if (errno == ENOENT) {
            return {};
        }
        return unusable(file, std::string("cannot be read: ") + std::strerror(errno));
    }
    struct stat info {};
    // One byte more than the limit is read so that an over-long file shows: a 256-byte version
    // with its line break (257 bytes) passes, but 257 bytes without one are refused.
    std::string text(kMaxRecordSize + 1, '\0');
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        got = ::read(fd, text.data(), text.size());
    } else {
        // A failed fstat or a non-regular file sets EINVAL so that the check below reports it as
        // not a regular file.
        errno = EINVAL;
    }
    const int error = errno;
    if (got < 0) {
        return unusable(file, error == EINVAL
                                  ? std::string("is not a regular file")
                                  : std::string("cannot be read: ") + std::strerror(error));
    }
    text.resize(static_cast<std::size_t>(got));
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    if (text.size() > kMaxRecordSize || !parseVersion(text)) {
        return unusable(file, "holds no version");
    }
    return {InstalledVersion::State::Known, text, {}};
}

void recordInstalledVersion(const std::filesystem::path& programDirectory,
                            std::string_view version) {
    if (!parseVersion(version)) {
        throw std::runtime_error("not a version: " + std::string(version));
    }
    // The line break written here is the one readInstalledVersion strips.
    writeFileDurably(programDirectory / kInstalledVersionFileName, std::string(version) + "\n");
}

std::optional<std::string> versionToExceed(const std::filesystem::path& programDirectory,
                                           std::string_view runningVersion, std::string* problem) {
    const auto fail = [problem](std::string why) -> std::optional<std::string> {
        if (problem != nullptr) {
            *problem = std::move(why);
        }
        return std::nullopt;
    };
    if (!parseVersion(runningVersion)) {
        return fail("the running version \"" + std::string(runningVersion) + "\" is not a version");
    }
    const InstalledVersion record = readInstalledVersion(programDirectory);
    switch (record.state) {
    case InstalledVersion::State::Missing:
        return std::string(runningVersion);
    case InstalledVersion::State::Unusable:
        return fail(record.problem);
    case InstalledVersion::State::Known:
        break;
    }
    return isNewerVersion(record.version, runningVersion) ? record.version
                                                          : std::string(runningVersion);
}

} // namespace update
