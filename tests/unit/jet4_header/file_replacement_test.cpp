#include "jet4/errors.h"
#include "jet4/file_replacement.h"
#include "test_files.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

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
