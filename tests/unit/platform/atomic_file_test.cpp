// The atomic writer under a disk that fills up: the target is the old file
// or the new one, never a part, and no temporary file stays behind.
#include "platform/atomic_file.h"
#include "test_files.h"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using platform::AtomicFile;
using platform::AtomicFileError;
using platform::AtomicFileMode;
using platform::ScopedWriteFault;

// Reads the whole file as bytes; a missing file gives an empty string.
std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts every entry, so a temporary file left behind raises the count.
std::size_t entriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicFile, FullDiskLeavesTheOldFileAndNoTemporary) {
    const std::string old = "the old content";
    // At 3 * 4096 + 17 = 12305 bytes, written as one 4096-byte page and then 8209 more bytes, each
    // byte limit below falls at a different point of the write.
    const std::string next(3 * 4096 + 17, 'n');
    struct Case {
        const char* label;
        std::uint64_t bytesAllowed;
        int error;
    } cases[] = {
        {"nothing fits", 0, ENOSPC},
        {"a page fits", 4096, ENOSPC},
        {"all but one byte", next.size() - 1, ENOSPC},
        {"quota", 100, EDQUOT},
        {"device error", 5000, EIO},
    };
    for (const Case& c : cases) {
        // Each fault is tried against an existing target and against a missing one.
        for (const bool existed : {true, false}) {
            const test_files::ScratchDir dir;
            const auto target = dir.path() / "settings.ini";
            if (existed) {
                dir.write("settings.ini", old);
            }
            try {
                // The fault lasts for this scope: c.bytesAllowed bytes are written, then writes
                // fail with c.error.
                const ScopedWriteFault full(c.bytesAllowed, c.error);
                AtomicFile file(target);
                file.writeAt(0, std::string_view(next).substr(0, 4096));
                file.writeAt(4096, std::string_view(next).substr(4096));
                (void)file.commit();
                ADD_FAILURE() << c.label << ": the write went through";
            } catch (const AtomicFileError& error) {
                EXPECT_EQ(error.step(), AtomicFileError::Step::Write) << c.label;
                EXPECT_EQ(error.code().value(), c.error) << c.label;
            }
            // Whatever the fault, the target must be unchanged or still absent, and the folder
            // must hold nothing else.
            EXPECT_EQ(fs::exists(target), existed) << c.label;
            if (existed) {
                EXPECT_EQ(contentOf(target), old) << c.label;
            }
            EXPECT_EQ(entriesIn(dir.path()), existed ? 1u : 0u) << c.label;
        }
    }
}

TEST(AtomicFile, WritesExactlyUpToTheFaultThenNothingMore) {
    const test_files::ScratchDir dir;
    const auto target = dir.path() / "data.bin";
    // With a limit of 6 bytes, the second write puts 2 of its 4 bytes ("ef") into the temporary
    // file before failing, and every later write fails at once.
    const ScopedWriteFault full(6);
    AtomicFile file(target);
    file.writeAt(0, "abcd");
    EXPECT_THROW(file.writeAt(4, "efgh"), AtomicFileError);
    EXPECT_EQ(contentOf(file.temporaryPath()), "abcdef");
    EXPECT_THROW(file.writeAt(6, "x"), AtomicFileError);
}

TEST(AtomicFile, TheFaultEndsWithItsScope) {
    const test_files::ScratchDir dir;
    const auto target = dir.path() / "data.bin";
    { const ScopedWriteFault full(0); }
    AtomicFile file(target, {.mode = AtomicFileMode::CreateNew});
    file.writeAt(0, "whole");
    // A commit that succeeds here returns false.
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(contentOf(target), "whole");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(AtomicFile, ReplacementKeepsTheOldModeAndANewFileGetsTheExactOneAskedFor) {
    const test_files::ScratchDir dir;
    const auto kept = dir.write("kept.ini", "old");
    // 0640 is the old file's mode, and replacing the file must keep it.
    fs::permissions(kept, fs::perms(0640));
    AtomicFile replacing(kept);
    replacing.writeAt(0, "new");
    EXPECT_FALSE(replacing.commit());
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms(0640));

    const auto created = dir.path() / "created.ini";
    AtomicFile creating(
        created, {.mode = AtomicFileMode::CreateNew, .newFileMode = 0664, .exactMode = true});
    EXPECT_FALSE(creating.commit());
    EXPECT_EQ(fs::status(created).permissions() & fs::perms::all, fs::perms(0664));
}

TEST(AtomicFile, CreateNewRefusesATargetThatAppearedMeanwhile) {
    const test_files::ScratchDir dir;
    const auto target = dir.path() / "key";
    AtomicFile file(target, {.mode = AtomicFileMode::CreateNew});
    file.writeAt(0, "mine");
    // The target appears after the AtomicFile was made but before commit, so commit must fail at
    // the Exists step and leave the other content in place.
    dir.write("key", "theirs");
    try {
        (void)file.commit();
        ADD_FAILURE() << "replaced the file that appeared";
    } catch (const AtomicFileError& error) {
        EXPECT_EQ(error.step(), AtomicFileError::Step::Exists);
    }
    EXPECT_EQ(contentOf(target), "theirs");
}

TEST(AtomicFile, TemporaryNamesAreRecognised) {
    struct {
        const char* name;
        bool temporary;
    } cases[] = {
        {"kvo.mdb.0badc0de.tmp", true},  {"kvo.mdb.0BADC0DE.tmp", false},
        {"kvo.mdb.0badc0d.tmp", false},  {"kvo.mdb.0badc0dex.tmp", false},
        {"kvo.mdbx0badc0de.tmp", false}, {"kvo.mdb.tmp", false},
        {"kvx.mdb.0badc0de.tmp", false}, {"kvo.mdb.0badc0de.tmq", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::isAtomicFileTemporaryName(c.name, "kvo.mdb"), c.temporary) << c.name;
    }
}

} // namespace
