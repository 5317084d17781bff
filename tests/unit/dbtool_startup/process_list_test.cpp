/*
 * Tests platform::countRunningCopies, which counts the processes whose executable file name
 * matches a given name exactly, ignoring case, and stops at a limit. It also tests
 * runningExecutableName. RunningCopies starts copies of sleep under a name unique to this test
 * process, so unrelated processes never match.
 */
#include "platform/process_list.h"
#include "running_copies.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <string>

namespace {

// The bytes go through unsigned char because std::toupper is undefined for negative char values.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

TEST(CountRunningCopiesTest, CountsCopiesByFileNameWithoutRegardToCase) {
    RunningCopies copies(uniqueProgramName("CoMpReSs-test"));
    EXPECT_EQ(platform::countRunningCopies(copies.fileName(), 10), 0);
    copies.start();
    copies.start();
    copies.start();
    EXPECT_EQ(platform::countRunningCopies(copies.fileName(), 10), 3);
    // The same copies are found when the name is written in upper case.
    EXPECT_EQ(platform::countRunningCopies(upper(copies.fileName()), 10), 3);
    // Neither a prefix nor a longer name is the same program.
    EXPECT_EQ(platform::countRunningCopies("compress-test", 10), 0);
    EXPECT_EQ(platform::countRunningCopies(copies.fileName() + ".exe", 10), 0);
}

TEST(CountRunningCopiesTest, StopsAtTheLimit) {
    RunningCopies copies(uniqueProgramName("limit-test"));
    for (int i = 0; i < 4; ++i) {
        copies.start();
    }
    // With four copies running, a limit of 3 gives 3, and a limit of 1 gives 1. Zero and negative
    // limits give 0.
    EXPECT_EQ(platform::countRunningCopies(copies.fileName(), 3), 3);
    EXPECT_EQ(platform::countRunningCopies(copies.fileName(), 1), 1);
    EXPECT_EQ(platform::countRunningCopies(copies.fileName(), 0), 0);
    EXPECT_EQ(platform::countRunningCopies(copies.fileName(), -1), 0);
}

TEST(CountRunningCopiesTest, CopyWhoseProgramFileWasDeletedStillCounts) {
    RunningCopies copies(uniqueProgramName("replaced-test"));
    copies.start();
    copies.start();
    copies.deleteProgramFile();
    // Both copies are still counted by name after their program file has gone.
    EXPECT_EQ(platform::countRunningCopies(copies.fileName(), 10), 2);
}

TEST(CountRunningCopiesTest, ThisProcessCountsItself) {
    const std::string own = platform::runningExecutableName();
    // This relies on the test binary being named dbtool_startup_test. An empty name matches no
    // process.
    EXPECT_EQ(own, "dbtool_startup_test");
    EXPECT_GE(platform::countRunningCopies(own, 1), 1);
    EXPECT_EQ(platform::countRunningCopies("", 10), 0);
}

} // namespace
