#pragma once

#include <cstdint>

namespace dbtool {

// Sizes of the two databases in KiB, as FileSizeKb measures them.
struct DatabaseSizes {
    std::int32_t records = 0;   // kvo.mdb
    std::int32_t blacklist = 0; // kvodl.mdb
};

// What each command needs free, in KiB. The sums and doublings are done in
// 32-bit signed arithmetic that wraps, as the checks were designed: with
// absurd sizes the demand turns negative and the check passes. Only
// injected or clamped measures get there; real Jet files stop at 2 GiB.
std::int32_t compactDemand(DatabaseSizes sizes);
std::int32_t backUpDemand(DatabaseSizes sizes);
std::int32_t clearDemand(DatabaseSizes sizes);
std::int32_t autoOptimizeDemand(DatabaseSizes sizes, bool optimizeBlacklist, bool optimizeRecords);

// A command is refused only when free space is strictly below its demand.
inline bool hasRoomFor(std::int32_t freeKb, std::int32_t demandKb) {
    return freeKb >= demandKb;
}

} // namespace dbtool
