/*
 * Tests runOperation, which carries out one maintenance request, chosen by its mode, on the
 * records database and the blacklist database in the program folder. The modes are compact, back
 * up to the BACKUP-prefixed names, restore from those backups, and clear, which backs up the
 * records database, deletes two tables' rows and compacts it. Engines come in through
 * MaintenanceEngines, and the fixture wraps the real compaction engine to record which databases
 * were compacted and in what order. A failed step adds ok=0 and failure texts to the report
 * without stopping the other database. Pipes and links must be refused and left in place, and
 * trace lines must never contain the password.
 */
#include "dbtool/core/compaction.h"
#include "dbtool/core/compress_texts.h"
#include "dbtool/core/maintenance.h"
#include "dbtool_test_support.h"

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using dbtool_test::kPassword;
using dbtool_test::RecordingReport;
using Events = std::vector<std::string>;

const std::string kBackupFailed = dbtool::texts::kBackupFailed;
const std::string kClearFailed = dbtool::texts::kClearFailed;
const std::string kRestoreFailed = dbtool::texts::kRestoreFailed;
const std::string kCompactFailed = dbtool::texts::kCompactFailed;

// Records the size of each copy it is asked to compact, which tells the
// two databases apart, then compacts it with the real engine.
class SizeRecordingEngine : public dbtool::CompactionEngine {
public:
    explicit SizeRecordingEngine(std::vector<std::uintmax_t>& sizes) : sizes_(sizes) {}
    // source is a connection string, so the path is the text after Data Source=, which the
    // compaction string puts last. The file's size is what tells the records database from the
    // blacklist.
    void CompactDatabase(const std::string& source, const std::string& destination) override {
        const std::string marker = "Data Source=";
        sizes_.push_back(fs::file_size(source.substr(source.find(marker) + marker.size())));
        // Each call takes a fresh real engine from the factory, so the compaction itself still
        // happens.
        dbtool::jet4CompactionEngines()()->CompactDatabase(source, destination);
    }

private:
    std::vector<std::uintmax_t>& sizes_;
};

class Maintenance : public testing::Test {
protected:
    // The records database is copied as kvo.mdb, a spelling the operations do not ask for, so they
    // must find it regardless of case.
    void SetUp() override {
        records = dbtool_test::copyFixture(dir.path(), "kvo_small.pw.mdb", "kvo.mdb");
        blacklist = dbtool_test::copyFixture(dir.path(), "kvodl_small.pw.mdb", "KVODL.mdb");
        // Every engine the factory makes appends to compacted, so it lists every compaction in the
        // run, in order.
        engines.compaction = [this] { return std::make_unique<SizeRecordingEngine>(compacted); };
    }

    // The request reads clearBackup when run is called, so tests set it first.
    void run(std::int32_t mode, bool optimizeBlacklist = false, bool optimizeRecords = false) {
        dbtool::OperationRequest request{.programFolder = dir.path(),
                                         .mode = mode,
                                         .clearBackupPath = clearBackup,
                                         .optimizeBlacklist = optimizeBlacklist,
                                         .optimizeRecords = optimizeRecords,
                                         .password = kPassword};
        dbtool::runOperation(request, report, engines);
    }

    // Counts the top-level entries in the program folder, so leftover temporary files or extra
    // spellings show up.
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
    }

    test_files::ScratchDir dir;
    fs::path records, blacklist, clearBackup;
    dbtool::MaintenanceEngines engines;
    std::vector<std::uintmax_t> compacted;
    RecordingReport report;
    // The fixtures' sizes in bytes, used to tell which database each compaction received.
    const std::uintmax_t recordsSize = 651264, blacklistSize = 163840;
};

struct CompactCase {
    std::string label;
    bool blacklist, records;
    std::vector<std::uintmax_t> order;
};

class CompactMode : public Maintenance, public testing::WithParamInterface<CompactCase> {};

TEST_P(CompactMode, CompactsTheDatabasesTheFlagsSelectBlacklistFirst) {
    // With neither flag set, as with both set, both databases are compacted, and the blacklist
    // always comes first.
    run(dbtool::kModeCompact, GetParam().blacklist, GetParam().records);
    const std::vector<std::uintmax_t> expected = GetParam().order;
    std::vector<std::uintmax_t> want;
    for (std::uintmax_t which : expected) {
        want.push_back(which == 1 ? blacklistSize : recordsSize);
    }
    EXPECT_EQ(compacted, want);
    EXPECT_TRUE(report.events.empty());
    EXPECT_TRUE(dbtool_test::opensClean(records, kPassword));
    EXPECT_TRUE(dbtool_test::opensClean(blacklist, kPassword));
    // Two entries mean only the databases remain: no copy, no result and no .tmp file.
    EXPECT_EQ(entries(), 2u) << "no temporary file left";
}

// 1 stands for the blacklist database, 2 for the records database.
INSTANTIATE_TEST_SUITE_P(Flags, CompactMode,
                         testing::Values(CompactCase{"Both", true, true, {1, 2}},
                                         CompactCase{"BlacklistOnly", true, false, {1}},
                                         CompactCase{"RecordsOnly", false, true, {2}},
                                         CompactCase{"CompactButton", false, false, {1, 2}}),
                         [](const auto& info) { return info.param.label; });

// With the blacklist removed the first compaction fails, yet the records compaction still runs and
// is the only one recorded.
TEST_F(Maintenance, FirstCompactionFailingDoesNotStopTheSecond) {
    fs::remove(blacklist);
    run(dbtool::kModeCompact);
    EXPECT_EQ(report.events, (Events{"ok=0", kCompactFailed}));
    EXPECT_EQ(compacted, std::vector<std::uintmax_t>{recordsSize});
}

TEST_F(Maintenance, ClearBacksUpEmptiesBothTablesAndCompacts) {
    clearBackup = dir.path() / "saved" / "before-clearing.mdb";
    fs::create_directory(dir.path() / "saved");
    const std::string original = dbtool_test::readBytes(records);
    // The backup goes into a folder that already exists. Afterwards both tables are empty, and one
    // compaction, of the records database only, makes the file smaller.
    run(dbtool::kModeClear);
    EXPECT_TRUE(report.events.empty());
    EXPECT_EQ(dbtool_test::readBytes(clearBackup), original);
    EXPECT_EQ(dbtool_test::rowCount(records, kPassword, "kvotable"), 0u);
    EXPECT_EQ(dbtool_test::rowCount(records, kPassword, "readingdate"), 0u);
    EXPECT_TRUE(dbtool_test::opensClean(records, kPassword));
    EXPECT_EQ(compacted.size(), 1u);
    EXPECT_LT(fs::file_size(records), recordsSize) << "the freed pages are gone";
    // The spelling found on disk was used, not a second file created.
    EXPECT_FALSE(fs::exists(dir.path() / "KVO.mdb"));
    EXPECT_FALSE(fs::exists(dir.path() / "Kvo.mdb"));
}

TEST_F(Maintenance, ClearWithoutItsBackupDeletesNothing) {
    // A file where the backup's folder should be: no user, root included,
    // can create the backup there.
    dir.write("not-a-folder", "x");
    clearBackup = dir.path() / "not-a-folder" / "backup.mdb";
    const std::string original = dbtool_test::readBytes(records);
    run(dbtool::kModeClear);
    // A failed backup makes the clear fail too, so nothing is deleted or compacted and the records
    // file keeps every byte.
    EXPECT_EQ(report.events, (Events{"ok=0", kBackupFailed, kClearFailed}));
    EXPECT_EQ(dbtool_test::readBytes(records), original);
    EXPECT_TRUE(compacted.empty());
}

TEST_F(Maintenance, ClearBackupOverAnExistingFileReplacesItWhole) {
    clearBackup = dir.path() / "old-backup.mdb";
    dir.write("old-backup.mdb", std::string(2'000'000, 'o'));
    run(dbtool::kModeClear);
    EXPECT_TRUE(report.events.empty());
    // The old 2,000,000-byte file was larger than the new backup, so an equal size shows it was
    // replaced rather than partly overwritten.
    EXPECT_EQ(fs::file_size(clearBackup), recordsSize);
}

TEST_F(Maintenance, ClearWithoutReadingdateEmptiesKvotableAndStillCompacts) {
    dbtool_test::copyFixture(dir.path(), "kvo_no_readingdate.pw.mdb", "kvo.mdb");
    clearBackup = dir.path() / "backup.mdb";
    run(dbtool::kModeClear);
    // The missing table fails the second statement, yet the first table is still emptied and the
    // compaction still runs.
    EXPECT_EQ(report.events, (Events{"ok=0", kClearFailed}));
    EXPECT_EQ(dbtool_test::rowCount(records, kPassword, "kvotable"), 0u);
    EXPECT_EQ(compacted.size(), 1u);
    EXPECT_TRUE(dbtool_test::opensClean(records, kPassword));
}

TEST_F(Maintenance, ClearWithoutKvotableIsNoFailure) {
    dbtool_test::copyFixture(dir.path(), "kvo_no_kvotable.pw.mdb", "kvo.mdb");
    clearBackup = dir.path() / "backup.mdb";
    run(dbtool::kModeClear);
    // The first statement failing on the missing kvotable is not reported; only the second
    // statement's result counts.
    EXPECT_TRUE(report.events.empty());
    EXPECT_EQ(dbtool_test::rowCount(records, kPassword, "readingdate"), 0u);
    EXPECT_EQ(compacted.size(), 1u);
}

TEST_F(Maintenance, ClearWithTheWrongPasswordFailsAtTheSecondStatement) {
    clearBackup = dir.path() / "backup.mdb";
    dbtool::OperationRequest request{.programFolder = dir.path(),
                                     .mode = dbtool::kModeClear,
                                     .clearBackupPath = clearBackup,
                                     .password = "wrong"};
    const std::string original = dbtool_test::readBytes(records);
    dbtool::runOperation(request, report, engines);
    // The first statement's failure is ignored and the second reports the clear failure. The
    // compaction that follows adds its own ok=0 and failure text. No backup failure appears, and
    // the file is byte for byte unchanged.
    EXPECT_EQ(report.events, (Events{"ok=0", kClearFailed, "ok=0", kCompactFailed}));
    EXPECT_EQ(dbtool_test::readBytes(records), original);
}

// A query engine whose statements fail in a chosen way, to show which
// errors count.
class ScriptedQuery : public dbtool::DatabaseQuery {
public:
    ScriptedQuery(std::vector<std::string>& seen, std::string failing)
        : seen_(seen), failing_(std::move(failing)) {}
    // Records each statement in order and checks that it was sent over a connection string naming
    // a Data Source. Only the statement equal to failing throws.
    void ExecSQL(const std::string& connection, const std::string& sql) override {
        seen_.push_back(sql);
        EXPECT_NE(connection.find("Data Source="), std::string::npos);
        if (sql == failing_) {
            throw std::runtime_error("provider error");
        }
    }

private:
    std::vector<std::string>& seen_;
    std::string failing_;
};

TEST_F(Maintenance, ClearRunsBothStatementsInOrderOverTheClearingString) {
    clearBackup = dir.path() / "backup.mdb";
    std::vector<std::string> seen;
    // Only the query engine is replaced, so the fixture's compaction engine still runs after the
    // statements.
    engines.query = [&] { return std::make_unique<ScriptedQuery>(seen, "DELETE * FROM kvotable"); };
    run(dbtool::kModeClear);
    EXPECT_EQ(seen, (Events{"DELETE * FROM kvotable", "DELETE * FROM readingdate"}));
    // The first statement's error counts for nothing.
    EXPECT_TRUE(report.events.empty());
}

TEST_F(Maintenance, BackUpOverwritesBothBackups) {
    dir.write("BACKUPKVO.mdb", "old");
    dir.write("backupkvodl.mdb", "old");
    run(dbtool::kModeBackUp);
    EXPECT_TRUE(report.events.empty());
    EXPECT_EQ(dbtool_test::readBytes(dir.path() / "BACKUPKVO.mdb"),
              dbtool_test::readBytes(records));
    EXPECT_EQ(dbtool_test::readBytes(dir.path() / "backupkvodl.mdb"),
              dbtool_test::readBytes(blacklist));
    // Four entries means the two databases and the two backups, so the lower-case backupkvodl.mdb
    // was overwritten under its own spelling.
    EXPECT_EQ(entries(), 4u) << "the existing spelling was overwritten, no second file";
}

TEST_F(Maintenance, BackUpFirstFailsSecondStillRuns) {
    fs::remove(records);
    dir.write("BACKUPKVO.mdb", "previous backup");
    run(dbtool::kModeBackUp);
    // The missing records database fails its backup and leaves the previous backup intact. The
    // blacklist, which had no backup, gets a new one under the spelling BACKUPKVODL.mdb.
    EXPECT_EQ(report.events, (Events{"ok=0", kBackupFailed}));
    EXPECT_EQ(dbtool_test::readBytes(dir.path() / "BACKUPKVO.mdb"), "previous backup");
    EXPECT_EQ(dbtool_test::readBytes(dir.path() / "BACKUPKVODL.mdb"),
              dbtool_test::readBytes(blacklist));
}

TEST_F(Maintenance, BackUpIntoAFolderInTheWayFailsAndLeavesIt) {
    fs::create_directories(dir.path() / "BACKUPKVODL.mdb" / "x");
    run(dbtool::kModeBackUp);
    // The folder at the backup's name is not removed to make room, and the records backup still
    // completes.
    EXPECT_EQ(report.events, (Events{"ok=0", kBackupFailed}));
    EXPECT_TRUE(fs::exists(dir.path() / "BACKUPKVODL.mdb" / "x"));
    EXPECT_EQ(dbtool_test::readBytes(dir.path() / "BACKUPKVO.mdb"),
              dbtool_test::readBytes(records));
}

TEST_F(Maintenance, RestoreWithoutTheRecordsBackupStillRestoresTheBlacklist) {
    dbtool_test::copyFixture(dir.path(), "kvodl_small.mdb", "BACKUPKVODL.mdb");
    const std::string recordsBefore = dbtool_test::readBytes(records);
    run(dbtool::kModeRestore);
    // The missing records backup fails only its own restore. The live records database stays as it
    // was while the blacklist is restored from its backup.
    EXPECT_EQ(report.events, (Events{"ok=0", kRestoreFailed}));
    EXPECT_EQ(dbtool_test::readBytes(records), recordsBefore) << "live database untouched";
    EXPECT_EQ(dbtool_test::readBytes(blacklist),
              dbtool_test::readBytes(dir.path() / "BACKUPKVODL.mdb"));
}

TEST_F(Maintenance, RestoreOfBothAndOfAMissingDatabase) {
    dbtool_test::copyFixture(dir.path(), "kvo_emptied_tables.pw.mdb", "BACKUPKVO.mdb");
    dbtool_test::copyFixture(dir.path(), "kvodl_small.mdb", "BACKUPKVODL.mdb");
    // With the blacklist removed, its restore has to create the file rather than replace it.
    fs::remove(blacklist);
    run(dbtool::kModeRestore);
    EXPECT_TRUE(report.events.empty());
    EXPECT_EQ(dbtool_test::readBytes(records),
              dbtool_test::readBytes(dir.path() / "BACKUPKVO.mdb"));
    // Created with the name the operation spells.
    EXPECT_EQ(dbtool_test::readBytes(dir.path() / "KVODL.mdb"),
              dbtool_test::readBytes(dir.path() / "BACKUPKVODL.mdb"));
}

// Writes what stands under the records backup's name.
using BackupMaker = std::function<void(const test_files::ScratchDir& dir, const std::string& name)>;

// password defaults to the fixtures' password. Only AnotherPassword overrides it, leaving a sound
// backup that does not open with the request's password.
struct BadBackupCase {
    std::string label;
    BackupMaker make;
    std::string password = kPassword;
};

// Lets gtest print a case by its label instead of the bytes of its std::function.
void PrintTo(const BadBackupCase& c, std::ostream* out) {
    *out << c.label;
}

class RestoreRefuses : public Maintenance, public testing::WithParamInterface<BadBackupCase> {};

TEST_P(RestoreRefuses, ABackupOurEngineCannotRead) {
    GetParam().make(dir, "BACKUPKVO.mdb");
    dbtool_test::copyFixture(dir.path(), "kvodl_small.mdb", "BACKUPKVODL.mdb");
    const std::string recordsBefore = dbtool_test::readBytes(records);
    dbtool::OperationRequest request{.programFolder = dir.path(),
                                     .mode = dbtool::kModeRestore,
                                     .clearBackupPath = {},
                                     .password = GetParam().password};
    // Each unreadable records backup must fail only its own restore, while the blacklist restore
    // from a sound backup still goes through.
    dbtool::runOperation(request, report, engines);
    EXPECT_EQ(report.events, (Events{"ok=0", kRestoreFailed}));
    EXPECT_EQ(dbtool_test::readBytes(records), recordsBefore) << "live database untouched";
    EXPECT_EQ(dbtool_test::readBytes(blacklist),
              dbtool_test::readBytes(dir.path() / "BACKUPKVODL.mdb"))
        << "the good backup is still restored";
    EXPECT_EQ(entries(), 4u) << "no temporary copy left";
}

INSTANTIATE_TEST_SUITE_P(
    Backups, RestoreRefuses,
    testing::Values(BadBackupCase{"OneByte",
                                  [](const auto& d, const auto& name) { d.write(name, "a"); }},
                    BadBackupCase{"WholePagesOfZeros",
                                  [](const auto& d, const auto& name) {
                                      d.write(name, std::string(4 * 4096, '\0'));
                                  }},
                    // A sound header, but the catalogue's page is missing.
                    BadBackupCase{"FirstTwoPagesOnly",
                                  [](const auto& d, const auto& name) {
                                      const std::string whole =
                                          dbtool_test::readBytes(dbtool_test::copyFixture(
                                              d.path(), "kvo_small.pw.mdb", name));
                                      d.write(name, whole.substr(0, 2 * 4096));
                                  }},
                    BadBackupCase{"AnotherPassword",
                                  [](const auto& d, const auto& name) {
                                      dbtool_test::copyFixture(d.path(), "kvo_small.pw.mdb", name);
                                  },
                                  "not-the-password"}),
    [](const auto& info) { return info.param.label; });

// A pipe where the operation expects a file: opened the ordinary way, the
// open waits for a writer that never comes.
struct PipeCase {
    std::string label;
    std::int32_t mode;
    std::string pipeName; // replaces the file of that name
    Events expected;
    std::string recordsName = "kvo.mdb"; // the records database's spelling on disk
};

void PrintTo(const PipeCase& c, std::ostream* out) {
    *out << c.label;
}

class PipeInPlace : public Maintenance, public testing::WithParamInterface<PipeCase> {};

TEST_P(PipeInPlace, FailsAtOnceInsteadOfWaiting) {
    const PipeCase& c = GetParam();
    // Renaming lets ClearStatements give the records database the spelling KVO.mdb, which leaves
    // Kvo.mdb free for the pipe.
    fs::rename(records, dir.path() / c.recordsName);
    dbtool_test::copyFixture(dir.path(), "kvo_small.pw.mdb", "BACKUPKVO.mdb");
    dbtool_test::copyFixture(dir.path(), "kvodl_small.pw.mdb", "BACKUPKVODL.mdb");
    const fs::path pipe = dir.path() / c.pipeName;
    // The file of that name is removed first, because mkfifo fails on a path that already exists.
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    clearBackup = dir.path() / "cleared.mdb";

    // Running on another thread keeps a blocked open from hanging the test. The flags select only
    // the records database.
    auto finished = std::async(std::launch::async, [&] { run(c.mode, false, true); });
    if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the operation waits on the pipe";
        // Let the blocked open through so the thread can end.
        while (finished.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            // A non-blocking open for writing succeeds only while a reader is waiting, and that
            // lets the reader's open return. With no reader it fails, so the loop keeps trying
            // until the thread ends.
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) {
                ::close(writer);
            }
        }
    }
    EXPECT_EQ(report.events, c.expected);
    // symlink_status looks at the pipe itself, which must still be a FIFO, neither replaced nor
    // removed.
    EXPECT_EQ(fs::symlink_status(pipe).type(), fs::file_type::fifo) << "the pipe stays";
}

INSTANTIATE_TEST_SUITE_P(
    Operations, PipeInPlace,
    testing::Values(
        PipeCase{"Compaction", dbtool::kModeCompact, "kvo.mdb", {"ok=0", kCompactFailed}},
        PipeCase{"BackUp", dbtool::kModeBackUp, "kvo.mdb", {"ok=0", kBackupFailed}},
        PipeCase{"Restore", dbtool::kModeRestore, "BACKUPKVO.mdb", {"ok=0", kRestoreFailed}},
        PipeCase{"Clear", dbtool::kModeClear, "kvo.mdb", {"ok=0", kBackupFailed, kClearFailed}},
        // The statements spell the database "Kvo.mdb" and open it through
        // the engine; the backup and the compaction take "KVO.mdb".
        PipeCase{
            "ClearStatements", dbtool::kModeClear, "Kvo.mdb", {"ok=0", kClearFailed}, "KVO.mdb"}),
    [](const auto& info) { return info.param.label; });

// A link beside the program, where an operation expects a database or a
// backup, to a database in another folder.
struct LinkCase {
    std::string label;
    std::int32_t mode;
    std::string linkName; // replaces the file of that name
    Events expected;
    std::string recordsName = "kvo.mdb"; // the records database's spelling on disk
};

void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.label;
}

class LinkInPlace : public Maintenance, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkInPlace, IsRefusedAndLeftAsItWas) {
    const LinkCase& c = GetParam();
    fs::rename(records, dir.path() / c.recordsName);
    dbtool_test::copyFixture(dir.path(), "kvo_small.pw.mdb", "BACKUPKVO.mdb");
    dbtool_test::copyFixture(dir.path(), "kvodl_small.pw.mdb", "BACKUPKVODL.mdb");
    fs::create_directory(dir.path() / "elsewhere");
    // Another database than any beside the program, so a copy onto it shows.
    const fs::path target =
        dbtool_test::copyFixture(dir.path() / "elsewhere", "kvo_emptied_tables.pw.mdb", "t.mdb");
    const std::string targetBytes = dbtool_test::readBytes(target);
    const fs::path link = dir.path() / c.linkName;
    fs::remove(link);
    fs::create_symlink(target, link);
    clearBackup = dir.path() / "cleared.mdb";

    // Each case expects its operation to refuse the link. The target's bytes and the single entry
    // in its folder show that nothing was copied onto it or written beside it.
    run(c.mode, false, true);
    EXPECT_EQ(report.events, c.expected);
    EXPECT_TRUE(fs::is_symlink(link));
    // The link must still point at the same target, so it was neither replaced by a file nor
    // pointed elsewhere.
    EXPECT_EQ(fs::read_symlink(link), target);
    EXPECT_EQ(dbtool_test::readBytes(target), targetBytes);
    EXPECT_EQ(
        std::distance(fs::directory_iterator(dir.path() / "elsewhere"), fs::directory_iterator()),
        1)
        << "nothing written beside the target";
}

INSTANTIATE_TEST_SUITE_P(
    Operations, LinkInPlace,
    testing::Values(
        LinkCase{"Compaction", dbtool::kModeCompact, "kvo.mdb", {"ok=0", kCompactFailed}},
        LinkCase{"BackUpFrom", dbtool::kModeBackUp, "kvo.mdb", {"ok=0", kBackupFailed}},
        LinkCase{"BackUpTo", dbtool::kModeBackUp, "BACKUPKVO.mdb", {"ok=0", kBackupFailed}},
        LinkCase{"RestoreFrom", dbtool::kModeRestore, "BACKUPKVO.mdb", {"ok=0", kRestoreFailed}},
        LinkCase{"RestoreTo", dbtool::kModeRestore, "kvo.mdb", {"ok=0", kRestoreFailed}},
        LinkCase{"Clear", dbtool::kModeClear, "kvo.mdb", {"ok=0", kBackupFailed, kClearFailed}},
        // The statements spell the database "Kvo.mdb"; the backup and the
        // compaction take "KVO.mdb".
        LinkCase{
            "ClearStatements", dbtool::kModeClear, "Kvo.mdb", {"ok=0", kClearFailed}, "KVO.mdb"}),
    [](const auto& info) { return info.param.label; });

// arrange prepares the folder before the run, and trace is the exact list of lines expected in
// report.trace. withEngine false empties the compaction factory.
struct TraceCase {
    std::string label;
    std::int32_t mode;
    std::function<void(const test_files::ScratchDir& dir)> arrange;
    Events trace;
    std::string password = kPassword;
    bool withEngine = true;
};

void PrintTo(const TraceCase& c, std::ostream* out) {
    *out << c.label;
}

class Trace : public Maintenance, public testing::WithParamInterface<TraceCase> {};

TEST_P(Trace, OneLinePerFailedStepWithoutThePassword) {
    const TraceCase& c = GetParam();
    c.arrange(dir);
    if (!c.withEngine) {
        // An empty factory is what the trace reports as no database engine.
        engines.compaction = {};
    }
    clearBackup = dir.path() / "cleared.mdb";
    dbtool::OperationRequest request{.programFolder = dir.path(),
                                     .mode = c.mode,
                                     .clearBackupPath = clearBackup,
                                     .password = c.password};
    dbtool::runOperation(request, report, engines);
    EXPECT_EQ(report.trace, c.trace);
    // No trace line may contain the password. One case uses a password other than the fixtures' so
    // that the check covers a value passed only in the request.
    for (const std::string& line : report.trace) {
        EXPECT_EQ(line.find(c.password), std::string::npos) << line;
    }
}

// An arrange step that leaves the fixture's two databases as they are.
const auto kNothing = [](const test_files::ScratchDir&) {};

INSTANTIATE_TEST_SUITE_P(
    Failures, Trace,
    testing::Values(
        TraceCase{"CompactionWithAnotherPassword",
                  dbtool::kModeCompact,
                  kNothing,
                  {"compress: compaction of KVODL.mdb failed: KVODL.mdb does not open with the "
                   "password in compress.ini",
                   "compress: compaction of kvo.mdb failed: kvo.mdb does not open with the "
                   "password in compress.ini"},
                  "secret-of-the-site"},
        TraceCase{"CompactionWithoutEngine",
                  dbtool::kModeCompact,
                  [](const auto& d) { fs::remove(d.path() / "KVODL.mdb"); },
                  {"compress: compaction of KVODL.mdb failed: KVODL.mdb does not exist",
                   "compress: compaction of kvo.mdb failed: no database engine"},
                  kPassword,
                  false},
        TraceCase{"RestoreOfNoDatabaseAndOfNothing",
                  dbtool::kModeRestore,
                  [](const auto& d) { d.write("BACKUPKVO.mdb", "a"); },
                  {"compress: restore of kvo.mdb failed: BACKUPKVO.mdb is not a Jet 4 database",
                   "compress: restore of KVODL.mdb failed: BACKUPKVODL.mdb does not exist"}},
        TraceCase{"BackUpIntoAFolder",
                  dbtool::kModeBackUp,
                  [](const auto& d) { fs::create_directory(d.path() / "BACKUPKVODL.mdb"); },
                  {"compress: backup of KVODL.mdb failed: BACKUPKVODL.mdb is not a regular file"}},
        TraceCase{"ClearWithoutReadingdate",
                  dbtool::kModeClear,
                  [](const auto& d) {
                      dbtool_test::copyFixture(d.path(), "kvo_no_readingdate.pw.mdb", "kvo.mdb");
                  },
                  {"compress: clearing of kvo.mdb failed: kvo.mdb has no table of that name"}}),
    [](const auto& info) { return info.param.label; });

TEST_F(Maintenance, UnknownModesTouchNothing) {
    const std::string before = dbtool_test::readBytes(records);
    // Zero, a negative value and the largest int are all unknown modes here. None of them may
    // report, compact or write anything.
    for (std::int32_t mode : {0, 5, -1, INT32_MAX}) {
        run(mode);
    }
    EXPECT_TRUE(report.events.empty());
    EXPECT_TRUE(compacted.empty());
    EXPECT_EQ(dbtool_test::readBytes(records), before);
    // Only the two databases remain, so no backup or temporary file was made either.
    EXPECT_EQ(entries(), 2u);
}

} // namespace
