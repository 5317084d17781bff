/*
 * Clears the compaction's working files from a folder and reports the free space with their size
 * counted as freed. Matching entries are gathered, then removed, and the sizes of the regular ones
 * are summed, while the free space is measured on both sides of that removal.
 */
#include "dbtool/core/leftovers.h"

#include "dbtool/core/compaction.h"
#include "dbtool/core/file_lookup.h"

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace dbtool {

std::uint64_t removeCompactionLeftovers(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> leftovers;
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        const std::string name = entries->path().filename().string();
        if (sameNameIgnoringCase(name, kCompactSourceName) ||
            sameNameIgnoringCase(name, kCompactResultName)) {
            // Entries are only collected here and removed afterwards, because removing during
            // iteration leaves it unspecified whether the iterator still shows them.
            leftovers.push_back(entries->path());
        }
    }
    std::uint64_t freed = 0;
    for (const std::filesystem::path& leftover : leftovers) {
        struct stat entry {};
        // The size is read with lstat before the removal; a link or other non-regular entry is
        // still removed but adds nothing.
        const bool regular = ::lstat(leftover.c_str(), &entry) == 0 && S_ISREG(entry.st_mode);
        std::error_code ignored;
        if (std::filesystem::remove(leftover, ignored) && regular) {
            freed += static_cast<std::uint64_t>(entry.st_size);
        }
    }
    return freed;
}

std::int32_t freeKbWithoutLeftovers(const DiskMeasures& measures,
                                    const std::filesystem::path& programFolder) {
    const std::int64_t before = measures.FreeSpaceKb(programFolder);
    const std::int64_t freedKb = kbFromBytes(removeCompactionLeftovers(programFolder));
    const std::int64_t after = measures.FreeSpaceKb(programFolder);
    // For example, 1000 KiB free before, 2048 KiB removed and still 1000 after gives 3048. The
    // result is capped at kLargestKb before the narrowing to 32 bits.
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(std::max(after, before + freedKb), kLargestKb));
}

} // namespace dbtool
