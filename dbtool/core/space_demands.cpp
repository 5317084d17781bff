/*
 * Computes the free KiB each command needs from the two database sizes, using 32-bit wrap-around
 * arithmetic.
 */
#include "dbtool/core/space_demands.h"

namespace dbtool {

namespace {

// Two's-complement wrap-around without signed overflow: computed unsigned,
// converted back (well defined since C++20).
std::int32_t add(std::int32_t a, std::int32_t b) {
    // For example, twice(1 200 000 000) is 2 400 000 000 as unsigned, which converts back to −1
    // 894 967 296.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t twice(std::int32_t a) {
    return add(a, a);
}

} // namespace

std::int32_t compactDemand(DatabaseSizes sizes) {
    return twice(add(sizes.records, sizes.blacklist));
}

std::int32_t backUpDemand(DatabaseSizes sizes) {
    return add(sizes.records, sizes.blacklist);
}

std::int32_t clearDemand(DatabaseSizes sizes) {
    return sizes.records;
}

std::int32_t autoOptimizeDemand(DatabaseSizes sizes, bool optimizeBlacklist, bool optimizeRecords) {
    // Each chosen database counts twice, and choosing both gives the same result as compactDemand.
    if (optimizeBlacklist && optimizeRecords) {
        return compactDemand(sizes);
    }
    if (optimizeBlacklist) {
        return twice(sizes.blacklist);
    }
    if (optimizeRecords) {
        return twice(sizes.records);
    }
    // With neither flag set, no room is needed.
    return 0;
}

} // namespace dbtool
