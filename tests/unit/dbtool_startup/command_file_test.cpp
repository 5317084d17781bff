/*
 * Tests the command file. lettersIn looks only at the first two bytes for an upper-case B
 * (optimizeBlacklist) or H (optimizeRecords), and a zero byte ends the text. consumeCommandFile
 * returns those letters from the entry at a path and removes a file, link or pipe of that name.
 * commandFilePresent says whether any entry of that name exists. Every letter case runs both
 * through lettersIn and through a file on disk. The other tests cover a missing entry, a locked
 * file, an unreadable file, a folder, links, a pipe and a relative name.
 */
#include "case_label.h"
#include "dbtool/core/command_file.h"
#include "test_files.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using dbtool::CommandLetters;
using dbtool::consumeCommandFile;
using test_files::ScratchDir;

// The four possible letter sets, used as expected results.
constexpr CommandLetters kNone{};
constexpr CommandLetters kBlacklist{.optimizeBlacklist = true};
constexpr CommandLetters kRecords{.optimizeRecords = true};
constexpr CommandLetters kBoth{.optimizeBlacklist = true, .optimizeRecords = true};

struct LettersCase {
    std::string label;
    std::string content;
    CommandLetters expected;
};

// Lets gtest print a case by its label.
void PrintTo(const LettersCase& letters, std::ostream* out) {
    *out << letters.label;
}

} // namespace

namespace dbtool {
// Declared in dbtool so that argument-dependent lookup finds it when EXPECT_EQ prints a
// CommandLetters.
void PrintTo(const CommandLetters& letters, std::ostream* out) {
    *out << "{B: " << letters.optimizeBlacklist << ", H: " << letters.optimizeRecords << "}";
}
} // namespace dbtool

namespace {

// Each case both as the bytes handed to lettersIn and as a command file on
// disk, so the file reading cannot differ from the pure part.
const LettersCase kLettersCases[] = {
    {"OnlyB", "B", kBlacklist},
    {"OnlyH", "H", kRecords},
    {"HB", "HB", kBoth},
    {"BH", "BH", kBoth},
    {"LowerB", "b", kNone},
    {"LowerH", "h", kNone},
    {"LowerBothThenUpperInThirdByte", "bhB", kNone},
    {"BInSecondByte", "xB", kBlacklist},
    {"BInThirdByteIsNeverRead", "xxB", kNone},
    {"HInThirdByteIsNeverRead", "B\nH", kBlacklist},
    {"LeadingZeroEndsTheText", std::string("\0B", 2), kNone},
    {"ZeroAfterTheLetter", std::string("B\0", 2), kBlacklist},
    {"ZeroBetweenTheLetters", std::string("H\0B", 3), kRecords},
    {"Empty", "", kNone},
    {"BothLettersThenMore", "BHHHBB and more text\r\n", kBoth},
    {"LineEndAfterTheLetter", "H\r\n", kRecords},
    {"SameLetterTwice", "BB", kBlacklist},
    {"HighBytes", "\xC8\xC2", kNone}, // 0x42/0x48 plus 0x80: no letter
};

class LettersTest : public testing::TestWithParam<LettersCase> {};

// For example, "xxB" gives kNone because B is the third byte. "H\0B" gives only H, because the
// zero in the second byte ends the text before B.
TEST_P(LettersTest, LettersInTheFirstTwoBytes) {
    const std::string& content = GetParam().content;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
    // The string's bytes are viewed as unsigned and passed as a pointer and a length.
    EXPECT_EQ(dbtool::lettersIn({bytes, content.size()}), GetParam().expected);
}

TEST_P(LettersTest, ConsumingTheFileReadsThemAndDeletesIt) {
    const ScratchDir dir;
    const fs::path file = dir.write(dbtool::kCommandFileName, GetParam().content);
    EXPECT_EQ(consumeCommandFile(file), GetParam().expected);
    // symlink_status is used so that a leftover dangling link would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
}

INSTANTIATE_TEST_SUITE_P(CommandFile, LettersTest, testing::ValuesIn(kLettersCases), ByLabel());

TEST(CommandFileTest, MissingFileGivesNothingAndCreatesNothing) {
    const ScratchDir dir;
    const fs::path file = dir.path() / dbtool::kCommandFileName;
    EXPECT_FALSE(dbtool::commandFilePresent(file));
    // nullopt means there was no entry at all. A present file gives a value, which is kNone when
    // no letter is found.
    EXPECT_EQ(consumeCommandFile(file), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
}

TEST(CommandFileTest, FileLockedByItsWriterCountsAsUnopenableAndIsStillDeleted) {
    const ScratchDir dir;
    const fs::path file = dir.write(dbtool::kCommandFileName, "HB");
    const int writer = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // The writer holds an exclusive non-blocking flock, so consumeCommandFile reads no letters
    // from the file, yet it still removes it.
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(consumeCommandFile(file), kNone);
    EXPECT_FALSE(fs::exists(file));
    ::close(writer);
}

TEST(CommandFileTest, FileWithoutReadPermissionIsDeleted) {
    const ScratchDir dir;
    const fs::path file = dir.write(dbtool::kCommandFileName, "B");
    // Removing a file needs write permission on the folder, not on the file, so the file is
    // deleted even when it cannot be read.
    fs::permissions(file, fs::perms::none);
    const auto letters = consumeCommandFile(file);
    ASSERT_TRUE(letters.has_value());
    // root reads any file; everyone else reads nothing from this one.
    EXPECT_EQ(*letters, ::geteuid() == 0 ? kBlacklist : kNone);
    EXPECT_FALSE(fs::exists(file));
}

TEST(CommandFileTest, FolderOfThatNameIsPresentUnreadableAndStays) {
    const ScratchDir dir;
    const fs::path folder = dir.path() / dbtool::kCommandFileName;
    fs::create_directory(folder);
    EXPECT_TRUE(dbtool::commandFilePresent(folder));
    // A folder gives kNone and is left in place.
    EXPECT_EQ(consumeCommandFile(folder), kNone);
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST(CommandFileTest, LinkIsNotFollowedButRemovedLeavingItsTarget) {
    const ScratchDir dir;
    const fs::path target = dir.write("elsewhere.txt", "HB");
    const fs::path link = dir.path() / dbtool::kCommandFileName;
    fs::create_symlink(target, link);
    // The link is not followed, so the "HB" in its target is never read.
    EXPECT_EQ(consumeCommandFile(link), kNone);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::exists(target));

    // A dangling link is an entry of that name all the same.
    fs::create_symlink(dir.path() / "nowhere", link);
    // A dangling link also gives kNone and is removed.
    EXPECT_EQ(consumeCommandFile(link), kNone);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST(CommandFileTest, PipeOfThatNameIsNeitherWaitedOnNorRead) {
    const ScratchDir dir;
    const fs::path pipe = dir.path() / dbtool::kCommandFileName;
    // Opening a FIFO for reading blocks until there is a writer, so this test only finishes if
    // consumeCommandFile does not wait on the pipe.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(consumeCommandFile(pipe), kNone);
    EXPECT_FALSE(fs::exists(fs::symlink_status(pipe)));
}

TEST(CommandFileTest, RelativeNameIsLookedUpInTheWorkingFolder) {
    const ScratchDir dir;
    dir.write(dbtool::kCommandFileName, "H");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const auto letters = consumeCommandFile(dbtool::kCommandFileName);
    // The working folder is restored straight after the call, before any check runs.
    fs::current_path(before);
    EXPECT_EQ(letters, kRecords);
    EXPECT_FALSE(fs::exists(dir.path() / dbtool::kCommandFileName));
}

} // namespace
