/*
 * Tests kbFromBytes, which turns a byte count into a whole number of kilobytes capped at
 * INT32_MAX. It also tests SystemDiskMeasures, which reports file sizes and free space in
 * kilobytes for names inside the program folder. Files that are not regular files report zero.
 */
#include "dbtool/core/disk_measures.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(KbFromBytes, TruncatesAndStopsAtTheLargestMeasure) {
    // Dividing by 1024 truncates: 1023 bytes give 0 and 2047 bytes give 1.
    EXPECT_EQ(dbtool::kbFromBytes(1023), 0);
    EXPECT_EQ(dbtool::kbFromBytes(2047), 1);
    constexpr std::uint64_t kTwoTiB = std::uint64_t{1} << 41;
    // 2^41 - 1024 bytes is 2^31 - 1 kilobytes, exactly INT32_MAX and the largest count that still
    // fits.
    EXPECT_EQ(dbtool::kbFromBytes(kTwoTiB - 1024), INT32_MAX);
    // 2 TiB and more would wrap to a negative count and refuse everything.
    EXPECT_EQ(dbtool::kbFromBytes(kTwoTiB), INT32_MAX);
    EXPECT_EQ(dbtool::kbFromBytes(UINT64_MAX), INT32_MAX);
}

TEST(SystemDiskMeasures, FileSizeInTheProgramFolder) {
    test_files::ScratchDir dir;
    // 1536 KiB plus 1023 bytes truncates to 1536.
    dir.write("kvo.mdb", std::string(1536 * 1024 + 1023, 'x'));
    dir.write("small.mdb", std::string(1023, 'x'));
    std::filesystem::create_directory(dir.path() / "kvodl.mdb");
    std::filesystem::create_symlink(dir.path() / "kvo.mdb", dir.path() / "linked.mdb");
    const dbtool::SystemDiskMeasures measures(dir.path());
    EXPECT_EQ(measures.FileSizeKb("kvo.mdb"), 1536);
    // The lookup ignores letter case, so a name spelled differently from the file on disk still
    // finds it.
    EXPECT_EQ(measures.FileSizeKb("KVO.mdb"), 1536) << "spelled another way";
    EXPECT_EQ(measures.FileSizeKb("small.mdb"), 0);
    EXPECT_EQ(measures.FileSizeKb("missing.mdb"), 0);
    EXPECT_EQ(measures.FileSizeKb("kvodl.mdb"), 0) << "a folder is no database";
    EXPECT_EQ(measures.FileSizeKb("linked.mdb"), 0) << "the operations refuse a link";
}

TEST(SystemDiskMeasures, FreeSpaceOfAFileNotYetThere) {
    test_files::ScratchDir dir;
    const dbtool::SystemDiskMeasures measures(dir.path());
    const std::int32_t folder = measures.FreeSpaceKb(dir.path());
    EXPECT_GT(folder, 0);
    // The clearing backup is measured before it exists: its folder counts.
    const std::int32_t file = measures.FreeSpaceKb(dir.path() / "new" / "backup.mdb");
    // Neither the file nor its folder "new" exists, so the nearest existing folder is measured.
    // The 64 MiB tolerance allows for other writes to the disk between the two calls.
    EXPECT_NEAR(file, folder, 64 * 1024);
}

} // namespace
