// Deleting every row of a table: the table is empty in every structure that
// describes it, the other tables keep their exact content, and a refused or
// failed delete leaves the file as it was.
#include "db/index_tree.h"
#include "db/table_scan.h"
#include "held_file_lock.h"
#include "jet4/catalog.h"
#include "jet4/csv_export.h"
#include "jet4/database_file.h"
#include "jet4/delete_all.h"
#include "jet4/errors.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4/usage_map.h"
#include "jet4_test/expected_tsv.h"
#include "jet4_test/fixture_folder.h"
#include "jet4_test/read_all.h"
#include "jet4_test/sha256.h"
#include "jet4_test/test_name.h"
#include "platform/atomic_file.h"
#include "test_files.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace {

using jet4_test::ExpectedTable;

// The copy may keep the fixture's read-only mode, so owner write is added; without it the delete
// could not replace the database. Each call needs a fresh scratch directory, because copy_file
// throws if the copy already exists.
std::filesystem::path copyFixture(const test_files::ScratchDir& dir, const std::string& file) {
    const auto copy = dir.path() / file;
    std::filesystem::copy_file(jet4_test::fixturePath(file), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    return copy;
}

// Finds the table in the catalog, exports it as CSV in stored row order and hashes that text. The
// result is comparable with the storedOrderHash column of expected.tsv, so a table whose rows were
// reordered or rewritten no longer matches.
std::string exportHash(const jet4::PageFile& file, const std::string& table) {
    const auto entry = jet4::requireTable(file, jet4::fromUtf8(table));
    std::ostringstream csv;
    jet4::exportCsv(file, jet4::readTableDefinition(file, entry.definitionPage, table), csv);
    return jet4_test::sha256Hex(csv.str());
}

// Databases with user tables, one case per (file, table).
std::vector<ExpectedTable> clearableTables() {
    std::vector<ExpectedTable> tables;
    for (const ExpectedTable& table : jet4_test::expectedTables()) {
        // Entries with an empty table name describe a whole file rather than a table. Files with
        // ".pw." in their name are left to the password test.
        if (!table.table.empty() && table.file.find(".pw.") == std::string::npos) {
            tables.push_back(table);
        }
    }
    return tables;
}

// One instance per (file, table) case from clearableTables, so a failure names the table that
// broke.
class DeleteEveryTable : public testing::TestWithParam<ExpectedTable> {};

TEST_P(DeleteEveryTable, LeavesThatTableEmptyAndTheOthersAsTheyWere) {
    const ExpectedTable& cleared = GetParam();
    test_files::ScratchDir dir;
    const auto path = copyFixture(dir, cleared.file);
    // at() throws for a file missing from the password list, which fails this case instead of
    // opening the file without a password.
    const std::string password = jet4_test::fixturePasswords().at(cleared.file);

    jet4::DeleteAllResult result;
    try {
        result = jet4::deleteAllRows(path, password, cleared.table);
    } catch (const jet4::Jet4Error& error) {
        // The referred side of a relationship that does not cascade, whose
        // other side has rows: refusals are tested on their own.
        ASSERT_NE(std::string(error.what()).find("includes related records"), std::string::npos)
            << error.what();
        // Comparing with the fixture itself works because copyFixture made a byte-for-byte copy. A
        // refusal must therefore leave the whole file untouched, not only the table.
        EXPECT_EQ(jet4_test::readAll(path),
                  jet4_test::readAll(jet4_test::fixturePath(cleared.file)));
        return;
    }
    // The count comes from the rows actually removed, checked against the live-row count recorded
    // in expected.tsv.
    EXPECT_EQ(result.rowsDeleted, cleared.liveRows);

    // The file is opened again after the delete, so every check reads what was written to disk.
    const jet4::DatabaseFile database(path, password);
    const jet4::PageFile& file = database.pages();
    const jet4::GlobalUsageMap global = jet4::readGlobalUsageMap(file);
    const auto entry = jet4::requireTable(file, jet4::fromUtf8(cleared.table));
    const jet4::TableDefinition table =
        jet4::readTableDefinition(file, entry.definitionPage, cleared.table);

    EXPECT_EQ(table.rowCount, 0u);
    std::size_t rows = 0;
    jet4::scanTable(file, table, [&](const jet4::ScannedRow&) { ++rows; });
    EXPECT_EQ(rows, 0u);
    EXPECT_TRUE(jet4::readUsageMap(file, table.ownedPages, "owned").pages.empty());
    // An emptied index keeps its root page: the tree has no entries, its usage map lists only the
    // root, and the global map still has the root allocated.
    for (const jet4::RealIndex& index : table.realIndexes) {
        EXPECT_EQ(index.uniqueEntryCount, 0u);
        const auto tree =
            jet4::readIndexTree([&](jet4::PageNumber page) { return file.read(page); },
                                index.rootPage, table.firstPage, "index");
        EXPECT_TRUE(tree.entries().empty());
        EXPECT_EQ(jet4::readUsageMap(file, index.usageMap, "index").pages,
                  std::vector<jet4::PageNumber>{index.rootPage});
        EXPECT_FALSE(global.isFree(index.rootPage));
    }
    for (const jet4::LongValueColumnMaps& column : table.longValueMaps) {
        // A raw value of 0 means the column has no owned-pages map, so there is nothing to read.
        if (column.ownedPages.raw() != 0) {
            EXPECT_TRUE(jet4::readUsageMap(file, column.ownedPages, "lval").pages.empty());
        }
    }

    // Tables a cascade reached have their own tests.
    auto reached = [&](const std::string& table) {
        return std::any_of(result.related.begin(), result.related.end(),
                           [&](const auto& related) { return related.table == table; });
    };
    // Other tables in the same file must hash exactly as before in stored order. This shows the
    // rewrite neither lost their rows nor moved them.
    for (const ExpectedTable& other : jet4_test::expectedTables()) {
        if (other.file == cleared.file && other.table != cleared.table && !other.table.empty() &&
            !reached(other.table)) {
            EXPECT_EQ(exportHash(file, other.table), other.storedOrderHash) << other.table;
        }
    }
}

// testName turns "file_table" into a name gtest accepts, and the label appears in failure output.
INSTANTIATE_TEST_SUITE_P(Fixtures, DeleteEveryTable, testing::ValuesIn(clearableTables()),
                         [](const auto& info) {
                             return jet4_test::testName(info.param.file + "_" + info.param.table);
                         });

TEST(DeleteAll, FreedPagesAreFreeZeroedAndOwnedByNobody) {
    test_files::ScratchDir dir;
    const auto path = copyFixture(dir, "kvo_small.mdb");
    std::vector<jet4::PageNumber> before;
    {
        // The owned pages are read in their own scope, so this PageFile is closed before
        // deleteAllRows replaces the file.
        const jet4::PageFile file(path);
        const auto entry = jet4::requireTable(file, u"kvotable");
        const auto table = jet4::readTableDefinition(file, entry.definitionPage, "kvotable");
        before = jet4::readUsageMap(file, table.ownedPages, "owned").pages;
    }
    ASSERT_FALSE(before.empty());
    // The upper-case name still finds "kvotable", so table names are matched regardless of case.
    const auto result = jet4::deleteAllRows(path, "", "KVOTABLE");
    // Only a lower bound is checked, because pagesFreed may also count pages outside the table's
    // owned-pages map.
    EXPECT_GE(result.pagesFreed, before.size());

    const jet4::PageFile file(path);
    const auto global = jet4::readGlobalUsageMap(file);
    // Each page the table owned before the delete must be marked free and hold only zero bytes, so
    // no row data survives in unused space.
    for (jet4::PageNumber page : before) {
        EXPECT_TRUE(global.isFree(page)) << page;
        const jet4::PageBuffer bytes = file.read(page);
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; }))
            << "page " << page << " still holds row bytes";
    }
}

TEST(DeleteAll, PasswordProtectedDatabase) {
    test_files::ScratchDir dir;
    const auto path = copyFixture(dir, "kvodl_small.pw.mdb");
    const std::string original = jet4_test::readAll(path);
    // A wrong password must throw before anything is written; the comparison then checks the file
    // is byte-identical.
    EXPECT_THROW(jet4::deleteAllRows(path, "wrong", "blacklist"), jet4::WrongPassword);
    EXPECT_EQ(jet4_test::readAll(path), original);

    EXPECT_EQ(jet4::deleteAllRows(path, "kelpie7391", "blacklist").rowsDeleted, 43u);
    const jet4::DatabaseFile database(path, "kelpie7391");
    // The rewritten file keeps the same database password in its header, so it still opens with
    // the old one.
    EXPECT_EQ(database.header().password(), u"kelpie7391");
}

TEST(DeleteAll, RefusalsLeaveTheFileUnchanged) {
    struct {
        const char* file;
        const char* table;
        const char* says;
    } cases[] = {
        {"kvo_small.mdb", "nosuchtable", "no table named \"nosuchtable\""},
        {"kvo_no_kvotable.mdb", "kvotable", "no table named \"kvotable\""},
        {"kvo_small.mdb", "MSysObjects", "system table"},
        {"kvo_small.mdb", "msysaces", "system table"},
    };
    // Each case gets a fresh scratch directory, so one entry afterwards means only the database is
    // left.
    for (const auto& c : cases) {
        test_files::ScratchDir dir;
        const auto path = copyFixture(dir, c.file);
        const std::string original = jet4_test::readAll(path);
        try {
            jet4::deleteAllRows(path, "", c.table);
            ADD_FAILURE() << "deleted " << c.table;
        } catch (const jet4::Jet4Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
        EXPECT_EQ(jet4_test::readAll(path), original) << c.table;
        // Nothing is left beside it either.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

// The disk fills while the new file is written: at once, after its first
// page, and two thirds through. The database stays the old file
// byte for byte and the partial copy goes.
TEST(DeleteAll, FullDiskLeavesTheOldFileAndNoCopy) {
    // Each allowance runs on its own fresh copy, so a failed write in one run cannot affect the
    // next.
    for (const std::uint64_t bytesAllowed :
         {std::uint64_t(0), std::uint64_t(4096), std::uint64_t(400000)}) {
        test_files::ScratchDir dir;
        const auto path = copyFixture(dir, "kvo_small.mdb");
        const std::string original = jet4_test::readAll(path);
        // If the fixture fit within the allowance, the write could finish and the expected
        // FileError would not come.
        ASSERT_GT(original.size(), bytesAllowed) << "the fixture fits before the disk is full";
        {
            // The fault lasts only for this block, so the checks that follow read the files
            // normally.
            const platform::ScopedWriteFault full(bytesAllowed);
            EXPECT_THROW(jet4::deleteAllRows(path, "", "kvotable"), jet4::FileError)
                << bytesAllowed;
        }
        EXPECT_EQ(jet4_test::readAll(path), original) << bytesAllowed;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1)
            << bytesAllowed;
    }
}

// A delete killed midway leaves its new file, a copy of every record; the
// next edit removes it unless someone is writing it.
TEST(DeleteAll, RemovesCopiesThatKilledEditsLeftBehind) {
    test_files::ScratchDir dir;
    const auto path = copyFixture(dir, "kvo_small.mdb");
    const std::string copy = jet4_test::readAll(path);
    // Three leftovers are planted: one for this database, one for this database that another
    // process holds open, and one named after another database, which this delete must not touch.
    const auto left = dir.write("kvo_small.mdb.0badc0de.tmp", copy);
    const auto writing = dir.write("kvo_small.mdb.5eed1e55.tmp", copy);
    const auto other = dir.write("kvodl_small.mdb.0badc0de.tmp", copy);
    test_files::HeldFileLock writer(writing);

    // The first delete removes only the unlocked leftover of this database. Once the lock is
    // released, the second delete removes the other one as well.
    jet4::deleteAllRows(path, "", "readingdate");
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(writing));
    EXPECT_TRUE(std::filesystem::exists(other));

    writer.release();
    jet4::deleteAllRows(path, "", "readingdate");
    EXPECT_FALSE(std::filesystem::exists(writing));
}

// Deleting from a table that is already empty reports 0 rows. The second call shows that the file
// this delete wrote can be cleared again without error.
TEST(DeleteAll, EmptyTableStaysConsistent) {
    test_files::ScratchDir dir;
    const auto path = copyFixture(dir, "kvo_empty_tables.mdb");
    EXPECT_EQ(jet4::deleteAllRows(path, "", "kvotable").rowsDeleted, 0u);
    EXPECT_EQ(jet4::deleteAllRows(path, "", "kvotable").rowsDeleted, 0u);
}

} // namespace
