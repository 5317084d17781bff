#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace dbtool {

// Both measures are whole KiB in a 32-bit signed integer, as the status
// texts and the space checks were designed around.
inline constexpr std::int32_t kLargestKb = INT32_MAX;

// `bytes` / 1024, truncated; anything from 2 TiB up is reported as the
// largest value the measure holds rather than wrapping into a small or
// negative number that would refuse (or wrongly allow) a command.
std::int32_t kbFromBytes(std::uint64_t bytes);

// Where the commands get their figures from; the window takes an
// implementation so the space checks can be tried with any disk.
class DiskMeasures {
public:
    virtual ~DiskMeasures() = default;
    // Free space available to this user on the file system holding `path`.
    virtual std::int32_t FreeSpaceKb(const std::filesystem::path& path) const = 0;
    // Size of the file called `fileName` in the program's folder; 0 when it
    // is missing or cannot be opened.
    virtual std::int32_t FileSizeKb(const std::string& fileName) const = 0;
};

class SystemDiskMeasures : public DiskMeasures {
public:
    explicit SystemDiskMeasures(std::filesystem::path programFolder);

    // When the system cannot tell how much room there is, 0: every command
    // that writes is then refused, which is better than filling a disk.
    std::int32_t FreeSpaceKb(const std::filesystem::path& path) const override;
    std::int32_t FileSizeKb(const std::string& fileName) const override;

private:
    std::filesystem::path programFolder_;
};

} // namespace dbtool
