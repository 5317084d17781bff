#pragma once

#include "dbtool/core/disk_measures.h"

#include <cstdint>
#include <filesystem>

namespace dbtool {

// Removes what an interrupted compaction left in `folder`: the two working
// files (a full copy of a database, and a compacted one), in every spelling
// of their names. Returns the bytes of the regular files that went.
std::uint64_t removeCompactionLeftovers(const std::filesystem::path& folder);

// The free space a compaction of the databases in `programFolder` can count
// on: the leftovers of earlier runs are removed first and their size counts
// as free. Without this, the copy an interrupted run left behind after a
// full disk would make every later run refuse for lack of space, and stay.
//
// The space is measured before and after the removal: some file systems
// (btrfs, and any where another process still holds the file open) show
// freed blocks only later, so the larger of "after" and "before plus what
// was removed" counts.
std::int32_t freeKbWithoutLeftovers(const DiskMeasures& measures,
                                    const std::filesystem::path& programFolder);

} // namespace dbtool
