#include "platform/disk_space.h"

#include <cerrno>
#include <sys/statvfs.h>

namespace platform {

std::optional<std::uint64_t> availableBytes(const std::filesystem::path& path) {
    std::filesystem::path probe = path.empty() ? std::filesystem::path(".") : path;
    for (;;) {
        struct statvfs info {};
        if (::statvfs(probe.c_str(), &info) == 0) {
            // f_bavail, not f_bfree: the blocks kept back for root are no
            // use to an ordinary user's copy.
            return static_cast<std::uint64_t>(info.f_bavail) *
                   static_cast<std::uint64_t>(info.f_frsize);
        }
        if (errno != ENOENT && errno != ENOTDIR) {
            return std::nullopt;
        }
        std::filesystem::path parent = probe.parent_path();
        if (parent.empty() && probe != ".") {
            parent = "."; // a relative name lies in the working folder
        }
        if (parent.empty() || parent == probe) {
            return std::nullopt;
        }
        probe = parent;
    }
}

} // namespace platform
