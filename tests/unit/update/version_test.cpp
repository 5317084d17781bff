/*
 * Checks version comparison through a table. Dotted parts compare as numbers from left to right,
 * and a missing part counts as 0. A candidate that fails to parse is never newer, while an
 * unparsable running version loses to any well-formed one. Also pins the running build's version
 * string.
 */
#include "update/version.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct Comparison {
    std::string candidate;
    std::string current;
    bool newer;
};

class VersionComparison : public testing::TestWithParam<Comparison> {};

TEST_P(VersionComparison, ByNumberFromLeftToRight) {
    const Comparison& c = GetParam();
    EXPECT_EQ(update::isNewerVersion(c.candidate, c.current), c.newer)
        << c.candidate << " against " << c.current;
}

// The pair 4294967295 and 4294967296 shows that each part must fit in 32 unsigned bits. A trailing
// space, an empty part or a sign also makes a candidate malformed.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionComparison,
    testing::Values(Comparison{"1.0.0.7", "1.0.0.7", false}, Comparison{"1.0.0.8", "1.0.0.7", true},
                    Comparison{"1.0.0.6", "1.0.0.7", false},
                    // numbers, not text
                    Comparison{"1.0.0.10", "1.0.0.7", true},
                    Comparison{"1.0.0.7", "1.0.0.10", false}, Comparison{"2", "1.9.9.9", true},
                    Comparison{"1.1", "1.0.0.7", true},
                    // a missing part counts as 0
                    Comparison{"1.0", "1.0.0.0", false}, Comparison{"1.0.0.0.1", "1.0", true},
                    Comparison{"01.0.0.8", "1.0.0.7", true},
                    // a malformed candidate is never newer
                    Comparison{"", "1.0.0.7", false}, Comparison{"1.0.0.x", "1.0.0.7", false},
                    Comparison{"1..0", "1.0", false}, Comparison{".1", "0", false},
                    Comparison{"1.", "0", false}, Comparison{"9.0.0.0 ", "1.0.0.7", false},
                    Comparison{"-2.0", "1.0", false}, Comparison{"4294967296", "1", false},
                    Comparison{"4294967295", "1", true},
                    // a malformed running version is older than anything well-formed
                    Comparison{"0", "garbage", true}));

TEST(RunningVersion, IsThisBuildsWellFormedVersion) {
    // Pinned to the build's version, so this test must change whenever that version does.
    EXPECT_EQ(update::runningVersion(), "1.0.0.7");
    EXPECT_TRUE(update::parseVersion(update::runningVersion()).has_value());
}

} // namespace
