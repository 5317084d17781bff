/*
 * Checks, per command, how many KiB of free space the core demands before compacting, backing up,
 * clearing or running the automatic optimisation, and the comparison that accepts or refuses that
 * demand. The expected values in every row follow one pattern. Back up needs both sizes summed,
 * and compact (and the automatic run with both flags) needs twice that sum. Clear needs the first
 * size alone, and a single flag doubles only its own database's size.
 */
#include "case_label.h"
#include "dbtool/core/space_demands.h"

#include <gtest/gtest.h>

namespace {

using dbtool::DatabaseSizes;

// One row per pair of database sizes. As the single-flag rows show, the sizes are kvo.mdb then
// kvodl.mdb, and the four int32 fields are the expected demands in KiB.
struct DemandCase {
    std::string label;
    DatabaseSizes sizes;
    bool blacklist; // the automatic run's flags
    bool records;
    std::int32_t compact, backUp, clear, automatic;
};

class SpaceDemands : public testing::TestWithParam<DemandCase> {};

TEST_P(SpaceDemands, PerCommand) {
    const DemandCase& c = GetParam();
    EXPECT_EQ(dbtool::compactDemand(c.sizes), c.compact);
    EXPECT_EQ(dbtool::backUpDemand(c.sizes), c.backUp);
    EXPECT_EQ(dbtool::clearDemand(c.sizes), c.clear);
    EXPECT_EQ(dbtool::autoOptimizeDemand(c.sizes, c.blacklist, c.records), c.automatic);
}

// 2^30 KiB: doubling it reaches 2^31, one past INT32_MAX.
constexpr std::int32_t kHalf = 1 << 30;

INSTANTIATE_TEST_SUITE_P(
    Demands, SpaceDemands,
    testing::Values(
        DemandCase{"BothDatabases",
                   {300'000, 200'000},
                   true,
                   true,
                   1'000'000,
                   500'000,
                   300'000,
                   1'000'000},
        // "B" alone ignores kvo.mdb however large it is.
        DemandCase{
            "BlacklistOnly", {900'000, 1'000}, true, false, 1'802'000, 901'000, 900'000, 2'000},
        DemandCase{"RecordsOnly", {1'000, 900'000}, false, true, 1'802'000, 901'000, 1'000, 2'000},
        DemandCase{"BothMissing", {0, 0}, true, true, 0, 0, 0, 0},
        // 32-bit signed arithmetic wraps: 2 × 2^30 is -2^31, which any free
        // space satisfies.
        DemandCase{"DoublingWraps", {kHalf, 0}, false, true, INT32_MIN, kHalf, kHalf, INT32_MIN},
        DemandCase{"SumWraps", {INT32_MAX, 1}, true, true, 0, INT32_MIN, INT32_MAX, 0},
        DemandCase{"LargestMeasures", {INT32_MAX, INT32_MAX}, true, true, -4, -2, INT32_MAX, -4}),
    ByLabel{});

// The first argument is the free space and the second the demand; there is room when free >=
// demand.
TEST(SpaceDemands, EqualIsEnoughOneKiBLessIsNot) {
    EXPECT_TRUE(dbtool::hasRoomFor(1'000'000, 1'000'000));
    EXPECT_FALSE(dbtool::hasRoomFor(999'999, 1'000'000));
    // Compared signed: a wrapped, negative demand passes even an empty disk.
    EXPECT_TRUE(dbtool::hasRoomFor(0, INT32_MIN));
}

} // namespace
