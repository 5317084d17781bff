// The highest version installed, kept beside the program: what counts as a
// record, and which version an update must be greater than.
#include "test_files.h"
#include "update/installed_version.h"
#include "update_release.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using update::InstalledVersion;

// Each test gets a fresh scratch directory that stands for the program's folder.
class InstalledVersionTest : public testing::Test {
protected:
    // Where the installed-version record lives inside that folder.
    fs::path record() const { return dir.path() / update::kInstalledVersionFileName; }

    test_files::ScratchDir dir;
};

TEST_F(InstalledVersionTest, AMissingRecordLeavesTheRunningVersion) {
    EXPECT_EQ(update::readInstalledVersion(dir.path()).state, InstalledVersion::State::Missing);
    // With no record, the running version is the one to exceed, and a null problem pointer is
    // accepted.
    EXPECT_EQ(update::versionToExceed(dir.path(), "1.0.0.7", nullptr), "1.0.0.7");
}

TEST_F(InstalledVersionTest, TheGreaterOfRecordAndRunningVersionMustBeExceeded) {
    struct Case {
        const char* record;
        const char* running;
        const char* expected;
    };
    // Each case gives the record content, the running version and the greater of the two, which
    // versionToExceed must return.
    const Case cases[] = {
        {"1.0.0.9\n", "1.0.0.7", "1.0.0.9"},
        {"1.0.0.10\n", "1.0.0.9", "1.0.0.10"}, // by number, not by text
        {"1.0.0.7", "1.0.0.8", "1.0.0.8"},     // no line break is fine
        {"1.0.0.8\n", "1.0.0.8", "1.0.0.8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        // Every case overwrites the same record file.
        dir.write(update::kInstalledVersionFileName, c.record);
        std::string problem;
        EXPECT_EQ(update::versionToExceed(dir.path(), c.running, &problem), c.expected) << problem;
    }
}

TEST_F(InstalledVersionTest, AnUnusableRecordStopsUpdatesAndSaysWhatToDo) {
    // A well-formed record outside the folder, used as the target of the link case so that the
    // link itself is what gets refused.
    const auto versionFile = dir.write("elsewhere", "1.0.0.9\n");
    struct Case {
        const char* label;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"no version", [&] { dir.write(update::kInstalledVersionFileName, "garbage\n"); }},
        {"empty", [&] { dir.write(update::kInstalledVersionFileName, ""); }},
        {"two line breaks", [&] { dir.write(update::kInstalledVersionFileName, "1.0.0.9\n\n"); }},
        {"torn", [&] { dir.write(update::kInstalledVersionFileName, "1.0."); }},
        {"too long",
         [&] { dir.write(update::kInstalledVersionFileName, "1." + std::string(400, '0')); }},
        {"a folder", [&] { fs::create_directory(record()); }},
        {"a link to a good record", [&] { fs::create_symlink(versionFile, record()); }},
        // Opened without blocking: a FIFO must not hang the service.
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(record().c_str(), 0644), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears whatever the last case left, whether a file, folder, link or FIFO, before making
        // the next one.
        fs::remove_all(record());
        c.make();
        const InstalledVersion read = update::readInstalledVersion(dir.path());
        EXPECT_EQ(read.state, InstalledVersion::State::Unusable);
        std::string problem;
        // An unusable record yields no version at all rather than falling back to the running one,
        // and the problem names the file and mentions removing it.
        EXPECT_FALSE(update::versionToExceed(dir.path(), "1.0.0.7", &problem).has_value());
        EXPECT_NE(problem.find(update::kInstalledVersionFileName), std::string::npos) << problem;
        EXPECT_NE(problem.find("removed"), std::string::npos) << problem;
    }
}

TEST_F(InstalledVersionTest, RecordingReplacesTheFileWhole) {
    dir.write(update::kInstalledVersionFileName, "garbage that is longer than a version\n");
    update::recordInstalledVersion(dir.path(), "1.0.0.10");
    // The longer old content is gone entirely; the file holds just the version and a line break.
    EXPECT_EQ(update_release::readFile(record()), "1.0.0.10\n");
    // Nothing but the record itself: no temporary copy is left beside it.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    // A malformed version throws and leaves the previous record as it was.
    EXPECT_THROW(update::recordInstalledVersion(dir.path(), "1.0.x"), std::runtime_error);
    EXPECT_EQ(update_release::readFile(record()), "1.0.0.10\n");
}

} // namespace
