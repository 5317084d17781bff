// Every table of the fixtures read end to end: the live rows and the CSV
// export must match what mdb-export produced for expected.tsv.
#include "db/table_scan.h"
#include "jet4/catalog.h"
#include "jet4/csv_export.h"
#include "jet4/page_file.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4_test/csv_hash.h"
#include "jet4_test/expected_tsv.h"
#include "jet4_test/fixture_folder.h"
#include "jet4_test/sha256.h"
#include "jet4_test/test_name.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

namespace {

using jet4_test::ExpectedTable;

// Each instance checks one file and table pair taken from expected.tsv.
class FixtureTableTest : public testing::TestWithParam<ExpectedTable> {};

TEST_P(FixtureTableTest, RowsAndExportMatchMdbExport) {
    const ExpectedTable& expected = GetParam();
    const jet4::PageFile file(jet4_test::fixturePath(expected.file));
    // The UTF-8 name from the list is turned to UTF-16 for the catalog lookup; if the table is
    // missing, the assertion stops the instance before its definition is read.
    const auto entry = jet4::findTable(file, jet4::fromUtf8(expected.table));
    ASSERT_TRUE(entry.has_value());
    const jet4::TableDefinition table =
        jet4::readTableDefinition(file, entry->definitionPage, expected.table);

    std::uint64_t rows = 0;
    // Raw row ids go into a set, so the set is smaller than the count exactly when the scan gives
    // some id twice.
    std::set<std::uint32_t> ids;
    jet4::scanTable(file, table, [&](const jet4::ScannedRow& row) {
        ++rows;
        ids.insert(row.id.raw());
    });
    EXPECT_EQ(rows, expected.liveRows);
    EXPECT_EQ(ids.size(), rows) << "a row was visited twice";
    // The row count stored in the definition must agree with the rows the scan actually finds.
    EXPECT_EQ(table.rowCount, expected.liveRows);

    std::ostringstream csv;
    // Exporting into a string stream keeps the whole CSV in memory so both hashes can be taken
    // from the same text.
    jet4::exportCsv(file, table, csv);
    // The hash of the text exactly as exported, which also fixes the order the rows came out in.
    EXPECT_EQ(jet4_test::sha256Hex(csv.str()), expected.storedOrderHash);
    // sortedCsvSha256's hash is compared to the sorted column, apart from the raw-bytes check
    // above.
    EXPECT_EQ(jet4_test::sortedCsvSha256(csv.str()), expected.sortedHash);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTableTest, testing::ValuesIn([] {
                             auto tables = jet4_test::expectedTables();
                             // Rows with no table name only mark files without user tables; they
                             // have nothing to scan and are used by the catalog test below.
                             std::erase_if(tables,
                                           [](const ExpectedTable& t) { return t.table.empty(); });
                             return tables;
                         }()),
                         [](const testing::TestParamInfo<ExpectedTable>& info) {
                             // testName builds each instance's name from the file and table names.
                             return jet4_test::testName(info.param.file + "_" + info.param.table);
                         });

// The user tables of each fixture are exactly those listed for it, so the
// catalog neither misses a table nor lets a system table through.
TEST(FixtureCatalogTest, UserTablesAreThoseListed) {
    std::map<std::string, std::set<std::string>> listed;
    for (const ExpectedTable& table : jet4_test::expectedTables()) {
        // Every file gets an entry before the empty check, so a file listed with no table must
        // show no user tables at all.
        auto& names = listed[table.file];
        if (!table.table.empty()) {
            names.insert(table.table);
        }
    }
    // expectedTables skips files that are missing, so without this floor an absent fixture folder
    // would make the loop check nothing and pass.
    ASSERT_GE(listed.size(), 40u);
    for (const auto& [name, tables] : listed) {
        const jet4::PageFile file(jet4_test::fixturePath(name));
        std::set<std::string> found;
        for (const jet4::TableEntry& entry : jet4::listTables(file)) {
            // System tables are left out, and the remaining names are compared as UTF-8 with the
            // names listed.
            if (!entry.isSystem) {
                found.insert(jet4::toUtf8(entry.name));
            }
        }
        EXPECT_EQ(found, tables) << name;
    }
}

} // namespace
