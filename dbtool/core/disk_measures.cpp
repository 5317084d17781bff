#include "dbtool/core/disk_measures.h"

#include "dbtool/core/file_lookup.h"
#include "platform/disk_space.h"
#include "platform/posix/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dbtool {

std::int32_t kbFromBytes(std::uint64_t bytes) {
    const std::uint64_t kb = bytes / 1024;
    return kb > static_cast<std::uint64_t>(kLargestKb) ? kLargestKb : static_cast<std::int32_t>(kb);
}

SystemDiskMeasures::SystemDiskMeasures(std::filesystem::path programFolder)
    : programFolder_(std::move(programFolder)) {}

std::int32_t SystemDiskMeasures::FreeSpaceKb(const std::filesystem::path& path) const {
    const auto bytes = platform::availableBytes(path);
    return bytes ? kbFromBytes(*bytes) : 0;
}

std::int32_t SystemDiskMeasures::FileSizeKb(const std::string& fileName) const {
    const std::filesystem::path file = findInFolder(programFolder_, fileName);
    // Opened, not just looked at: a database this user cannot read, or a
    // link the operations refuse, is one the tool cannot work on, and
    // counts as nothing.
    const platform::posix::UniqueFd descriptor(
        ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    const int fd = descriptor.get();
    if (fd < 0) {
        return 0;
    }
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    return ok ? kbFromBytes(static_cast<std::uint64_t>(info.st_size)) : 0;
}

} // namespace dbtool
