/*
 * Tests CompactMdbFile, which compacts a password-protected Jet 4 database in place. It works
 * through a copy named kCompactSourceName and a result named kCompactResultName in the same
 * folder, then puts the result at the database's name. Success reports nothing. Every failure
 * shown here reports exactly ok=0 followed by the compaction failure text, and the database is
 * left as it was. Before starting, leftovers of earlier runs are removed, including differently
 * cased temporary names and .tmp files that nobody holds locked. A run that fails on the password
 * keeps its source copy for the next run to remove.
 */
#include "dbtool/core/compaction.h"
#include "dbtool/core/compress_texts.h"
#include "dbtool_test_support.h"
#include "held_file_lock.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using dbtool_test::kPassword;
using dbtool_test::RecordingReport;

const std::string kFailed = dbtool::texts::kCompactFailed;

class Compaction : public testing::Test {
protected:
    // Copies a fixture into the scratch folder under the given name and returns its path. By
    // default it copies the small password-protected kvo fixture as KVO.mdb.
    fs::path database(const std::string& fixture = "kvo_small.pw.mdb",
                      const std::string& name = "KVO.mdb") {
        return dbtool_test::copyFixture(dir.path(), fixture, name);
    }
    // The temporary names are fixed and do not depend on the database, so two databases compacted
    // in turn use the same files.
    fs::path source() const { return dir.path() / dbtool::kCompactSourceName; }
    fs::path result() const { return dir.path() / dbtool::kCompactResultName; }

    test_files::ScratchDir dir;
    RecordingReport report;
};

TEST_F(Compaction, CompactsInPlaceKeepingNamePasswordAndRows) {
    const fs::path db = database();
    // A database with pages freed by clearing shrinks.
    const auto before = fs::file_size(db);
    dbtool::CompactMdbFile(report, db, kPassword, dbtool::jet4CompactionEngines());
    EXPECT_TRUE(report.events.empty());
    EXPECT_TRUE(dbtool_test::opensClean(db, kPassword));
    EXPECT_EQ(dbtool_test::rowCount(db, kPassword, "kvotable"), 163u);
    EXPECT_EQ(dbtool_test::rowCount(db, kPassword, "readingdate"), 91u);
    EXPECT_LE(fs::file_size(db), before);
    EXPECT_FALSE(fs::exists(source()));
    EXPECT_FALSE(fs::exists(result()));
    // Exactly one entry remains, the database itself, so neither temporary file nor anything else
    // is left over.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(Compaction, LeftoversOfAnEarlierRunGoFirst) {
    const fs::path db = database();
    dir.write(dbtool::kCompactSourceName, "left by a crash");
    // In another spelling too: the engine would refuse an existing result.
    dir.write("compact.DAT", "left by a crash");
    dbtool::CompactMdbFile(report, db, kPassword, dbtool::jet4CompactionEngines());
    EXPECT_TRUE(report.events.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "compact.DAT"));
    EXPECT_FALSE(fs::exists(source()));
    EXPECT_TRUE(dbtool_test::opensClean(db, kPassword));
}

// Edits and compactions killed midway leave their new files, each a copy of
// every record; those nobody is writing go.
TEST_F(Compaction, CopiesThatKilledEditsLeftGo) {
    const fs::path db = database();
    const std::string copy = dbtool_test::readBytes(db);
    const std::vector<fs::path> left = {
        dir.write("KVO.mdb.0badc0de.tmp", copy),
        dir.write(std::string(dbtool::kCompactSourceName) + ".0badc0de.tmp", copy),
        dir.write(std::string(dbtool::kCompactResultName) + ".0badc0de.tmp", copy)};
    const fs::path writing = dir.write("KVO.mdb.5eed1e55.tmp", copy);
    // The held lock marks that .tmp file as still being written, so it must survive. The unlocked
    // ones, under the database's name or either temporary name, must go.
    const test_files::HeldFileLock writer(writing);
    dbtool::CompactMdbFile(report, db, kPassword, dbtool::jet4CompactionEngines());
    EXPECT_TRUE(report.events.empty());
    for (const fs::path& file : left) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    EXPECT_TRUE(fs::exists(writing));
}

TEST_F(Compaction, MissingDatabaseFailsWithoutLeavingAnything) {
    dbtool::CompactMdbFile(report, dir.path() / "KVO.mdb", kPassword,
                           dbtool::jet4CompactionEngines());
    EXPECT_EQ(report.events, (std::vector<std::string>{"ok=0", kFailed}));
    // A missing database fails before anything is created, not even the source copy.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(Compaction, WrongPasswordLeavesTheDatabaseUntouched) {
    const fs::path db = database();
    const std::string bytes = dbtool_test::readBytes(db);
    dbtool::CompactMdbFile(report, db, "not-the-password", dbtool::jet4CompactionEngines());
    EXPECT_EQ(report.events, (std::vector<std::string>{"ok=0", kFailed}));
    EXPECT_EQ(dbtool_test::readBytes(db), bytes);
    // The copy stays for the next compaction to remove.
    EXPECT_TRUE(fs::exists(source()));
    EXPECT_FALSE(fs::exists(result()));
}

TEST_F(Compaction, EngineThatCannotBeCreatedIsAFailedCompaction) {
    // A factory that returns null, one that throws and one that is empty all count as a failed
    // compaction. Each round starts from a fresh database and a fresh report. Because no engine
    // ever ran, no temporary file may remain, unlike the wrong-password case.
    const std::vector<std::pair<std::string, dbtool::CompactionEngineFactory>> unavailable = {
        {"null", [] { return std::unique_ptr<dbtool::CompactionEngine>(); }},
        {"throws",
         []() -> std::unique_ptr<dbtool::CompactionEngine> {
             throw std::runtime_error("not registered");
         }},
        {"empty", dbtool::CompactionEngineFactory()},
    };
    for (const auto& [label, factory] : unavailable) {
        SCOPED_TRACE(label);
        const fs::path db = database();
        const std::string bytes = dbtool_test::readBytes(db);
        RecordingReport failed;
        dbtool::CompactMdbFile(failed, db, kPassword, factory);
        EXPECT_EQ(failed.events, (std::vector<std::string>{"ok=0", kFailed}));
        EXPECT_EQ(dbtool_test::readBytes(db), bytes);
        EXPECT_FALSE(fs::exists(source()));
        EXPECT_FALSE(fs::exists(result()));
    }
}

// An engine that compacts and then, like another program taking hold of
// the database, puts something in its place that a rename cannot replace.
class BlockedReplacement : public dbtool::CompactionEngine {
public:
    explicit BlockedReplacement(fs::path database) : database_(std::move(database)) {}
    // The real engine runs first, so a complete result exists. The database is then moved aside
    // and a non-empty folder is put at its name, which a rename of the result cannot replace.
    void CompactDatabase(const std::string& source, const std::string& destination) override {
        dbtool::jet4CompactionEngines()()->CompactDatabase(source, destination);
        fs::rename(database_, database_.string() + ".moved");
        fs::create_directories(database_ / "held");
    }

private:
    fs::path database_;
};

TEST_F(Compaction, FailedReplacementKeepsTheDatabaseAndTheCompactedFile) {
    const fs::path db = database();
    // The factory captures the database path so that each engine it makes knows what to move after
    // compacting.
    dbtool::CompactMdbFile(report, db, kPassword,
                           [db] { return std::make_unique<BlockedReplacement>(db); });
    EXPECT_EQ(report.events, (std::vector<std::string>{"ok=0", kFailed}));
    // Nothing was deleted to make room: what stands at the database's name
    // is still there, and the complete compacted file lies beside it.
    EXPECT_TRUE(fs::is_directory(db / "held"));
    EXPECT_TRUE(dbtool_test::opensClean(result(), kPassword));
    EXPECT_FALSE(fs::exists(source()));
}

TEST_F(Compaction, CopyThatCannotBeWrittenFails) {
    const fs::path db = database();
    // A folder where the copy should go: fails for root too.
    fs::create_directories(source() / "in-the-way");
    dbtool::CompactMdbFile(report, db, kPassword, dbtool::jet4CompactionEngines());
    EXPECT_EQ(report.events, (std::vector<std::string>{"ok=0", kFailed}));
    EXPECT_TRUE(dbtool_test::opensClean(db, kPassword));
}

TEST_F(Compaction, TwoDatabasesInTurnShareTheTemporaryNames) {
    const fs::path blacklist = database("kvodl_small.pw.mdb", "KVODL.mdb");
    const fs::path records = database("kvo_small.pw.mdb", "KVO.mdb");
    // The first fails (a wrong password) and leaves its copy; the second
    // removes it first.
    RecordingReport first;
    dbtool::CompactMdbFile(first, blacklist, "not-the-password", dbtool::jet4CompactionEngines());
    ASSERT_TRUE(fs::exists(source()));
    // The source copy left by the first run must not stop the second one. The row count shows that
    // the second run compacted its own database, not the leftover copy.
    dbtool::CompactMdbFile(report, records, kPassword, dbtool::jet4CompactionEngines());
    EXPECT_TRUE(report.events.empty());
    EXPECT_FALSE(fs::exists(source()));
    EXPECT_EQ(dbtool_test::rowCount(records, kPassword, "kvotable"), 163u);
}

} // namespace
