#include "held_file_lock.h"
#include "jet4/errors.h"
#include "jet4/file_replacement.h"
#include "test_files.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using jet4::FileReplacement;
using jet4::ReplacementMode;

std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> listing(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool lockedByOthers(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << file;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

mode_t modeOf(const std::filesystem::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(FileReplacement, CommitSwapsInTheNewFileAndKeepsTheMode) {
    test_files::ScratchDir dir;
    const auto target = dir.write("kvo.mdb", "old bytes");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    std::ifstream reader(target, std::ios::binary); // open before the swap

    FileReplacement replacement(target, ReplacementMode::ReplaceExisting);
    EXPECT_EQ(replacement.temporaryPath().parent_path(), dir.path());
    replacement.append(bytes("new content"));
    replacement.writeAt(0, bytes("N"));
    replacement.writeAt(20, bytes("!")); // past the end: a gap of zeros
    EXPECT_EQ(replacement.size(), 21u);
    EXPECT_EQ(contents(target), "old bytes");
    EXPECT_EQ(listing(dir.path()).size(), 2u);

    replacement.commit();
    EXPECT_EQ(contents(target), std::string("New content") + std::string(9, '\0') + "!");
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"kvo.mdb"});
    // A reader of the old file keeps its bytes: the file was swapped, not
    // rewritten in place.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old bytes");
    EXPECT_THROW(replacement.append(bytes("x")), jet4::FileError);
    EXPECT_THROW(replacement.commit(), jet4::FileError);
}

TEST(FileReplacement, NewFileGetsTheUsualMode) {
    test_files::ScratchDir dir;
    const mode_t mask = ::umask(022);
    ::umask(mask);
    FileReplacement replacement(dir.path() / "new.mdb", ReplacementMode::ReplaceExisting);
    replacement.append(bytes("data"));
    replacement.commit();
    EXPECT_EQ(contents(dir.path() / "new.mdb"), "data");
    EXPECT_EQ(modeOf(dir.path() / "new.mdb"), 0666u & ~mask);
}

TEST(FileReplacement, AbandonedReplacementLeavesNoTrace) {
    test_files::ScratchDir dir;
    const auto target = dir.write("kvo.mdb", "old bytes");
    const auto before = listing(dir.path());
    {
        FileReplacement replacement(target, ReplacementMode::ReplaceExisting);
        replacement.append(bytes("half written"));
    }
    EXPECT_EQ(listing(dir.path()), before);
    try {
        FileReplacement replacement(dir.path() / "other.mdb", ReplacementMode::CreateNew);
        replacement.append(bytes("half written"));
        throw std::runtime_error("writer failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(listing(dir.path()), before);
    EXPECT_EQ(contents(target), "old bytes");
}

TEST(FileReplacement, MovedReplacementKeepsItsFile) {
    test_files::ScratchDir dir;
    std::optional<FileReplacement> moved;
    {
        FileReplacement first(dir.path() / "kvo.mdb", ReplacementMode::CreateNew);
        first.append(bytes("data"));
        moved.emplace(std::move(first));
    }
    moved->commit();
    EXPECT_EQ(contents(dir.path() / "kvo.mdb"), "data");
}

TEST(FileReplacement, CreateNewNeverOverwrites) {
    test_files::ScratchDir dir;
    const auto existing = dir.write("exists.mdb", "keep me");
    EXPECT_THROW(FileReplacement(existing, ReplacementMode::CreateNew), jet4::FileError);
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"exists.mdb"});

    // Someone else creates the destination while the new file is written.
    const auto late = dir.path() / "late.mdb";
    {
        FileReplacement replacement(late, ReplacementMode::CreateNew);
        replacement.append(bytes("compacted"));
        dir.write("late.mdb", "theirs");
        try {
            replacement.commit();
            FAIL() << "overwrote an existing file";
        } catch (const jet4::FileError& e) {
            EXPECT_NE(std::string(e.what()).find("already exists"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(contents(late), "theirs");
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"exists.mdb", "late.mdb"}));

    FileReplacement fresh(dir.path() / "fresh.mdb", ReplacementMode::CreateNew);
    fresh.append(bytes("compacted"));
    fresh.commit();
    EXPECT_EQ(contents(dir.path() / "fresh.mdb"), "compacted");
}

TEST(FileReplacement, ReplacesTheFileBehindASymbolicLink) {
    test_files::ScratchDir dir;
    const auto real = dir.write("real.mdb", "old");
    const auto link = dir.path() / "link.mdb";
    std::filesystem::create_symlink(real, link);
    FileReplacement replacement(link, ReplacementMode::ReplaceExisting);
    replacement.append(bytes("new"));
    replacement.commit();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(contents(real), "new");
}

TEST(FileReplacement, TemporaryFileIsLockedUntilInPlace) {
    test_files::ScratchDir dir;
    const auto target = dir.write("kvo.mdb", "old bytes");
    FileReplacement replacement(target, ReplacementMode::ReplaceExisting);
    replacement.append(bytes("new bytes"));
    replacement.flush();
    EXPECT_TRUE(lockedByOthers(replacement.temporaryPath()));

    const auto found = jet4::findReplacementTemporaries(target);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, replacement.temporaryPath());
    EXPECT_TRUE(found[0].inUse);
    EXPECT_TRUE(jet4::removeAbandonedTemporaries(target).empty());

    replacement.commit();
    EXPECT_EQ(contents(target), "new bytes");
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"kvo.mdb"});
}

TEST(ReplacementTemporaries, OnlyUnlockedOnesOfTheTargetGo) {
    test_files::ScratchDir dir;
    const auto target = dir.write("kvo.mdb", "database");
    const auto leftover = dir.write("kvo.mdb.0123abcd.tmp", "copy of the records");
    const auto writing = dir.write("kvo.mdb.89abcdef.tmp", "being written");
    // Names that are not the target's temporary files, whatever they hold.
    const std::set<std::string> others{"kvo.mdb.0123ABCD.tmp",    "kvo.mdb.0123abc.tmp",
                                       "kvo.mdb.0123abcde.tmp",   "kvo.mdb.0123abcd.tmp.bak",
                                       "kvodl.mdb.0123abcd.tmp",  "kvo.mdb0123abcd.tmp",
                                       "Compact.dat.0123abcd.tmp"};
    for (const std::string& name : others) {
        dir.write(name, "not ours");
    }
    const auto elsewhere = dir.write("elsewhere.mdb", "a file a link leads to");
    std::filesystem::create_symlink(elsewhere, dir.path() / "kvo.mdb.fedcba98.tmp");
    std::filesystem::create_directory(dir.path() / "kvo.mdb.00000001.tmp");
    test_files::HeldFileLock writer(writing);

    const auto found = jet4::findReplacementTemporaries(target);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, leftover);
    EXPECT_FALSE(found[0].inUse);
    EXPECT_EQ(found[1].path, writing);
    EXPECT_TRUE(found[1].inUse);

    EXPECT_EQ(jet4::removeAbandonedTemporaries(target), std::vector{leftover});
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_EQ(contents(writing), "being written");
    for (const std::string& name : others) {
        EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
    }
    EXPECT_EQ(contents(elsewhere), "a file a link leads to");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "kvo.mdb.fedcba98.tmp"));

    // The writer was killed: its lock went with it.
    writer.release();
    EXPECT_EQ(jet4::removeAbandonedTemporaries(target), std::vector{writing});
    EXPECT_EQ(contents(target), "database");
}

TEST(FileReplacement, RefusesWhatCannotBeReplaced) {
    test_files::ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "folder.mdb");
    EXPECT_THROW(FileReplacement(dir.path() / "folder.mdb", ReplacementMode::ReplaceExisting),
                 jet4::FileError);
    EXPECT_THROW(FileReplacement(dir.path() / "missing" / "kvo.mdb", ReplacementMode::CreateNew),
                 jet4::FileError);
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"folder.mdb"});
}

} // namespace
