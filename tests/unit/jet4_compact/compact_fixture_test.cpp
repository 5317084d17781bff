// Every fixture compacted: the result checks clean, holds the same tables
// and rows, is no larger, and the source is not touched.
#include "compact_support.h"
#include "jet4/check.h"
#include "jet4/database_file.h"
#include "jet4_test/expected_tsv.h"
#include "jet4_test/fixture_folder.h"
#include "jet4_test/sha256.h"
#include "jet4_test/test_name.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace {

using jet4_test::ExpectedTable;

// The fixture names are taken from the keys of the password map, and the passwords are ignored
// here. The test looks each password up again by name.
std::vector<std::string> fixtureFiles() {
    std::vector<std::string> files;
    for (const auto& [file, password] : jet4_test::fixturePasswords()) {
        files.push_back(file);
    }
    return files;
}

class CompactFixtureTest : public testing::TestWithParam<std::string> {};

TEST_P(CompactFixtureTest, SameContentNoLargerSourceUntouched) {
    const std::string& name = GetParam();
    const std::string password = jet4_test::fixturePasswords().at(name);
    const auto source = jet4_test::fixturePath(name);
    // The source is hashed before compaction, so any write to it shows up in the comparison after.
    const std::string sourceHash = jet4_test::fileSha256(source);
    const test_files::ScratchDir dir;
    const auto destination = dir.path() / "compacted.mdb";

    jet4_test::compactFile(source, password, destination, password);

    EXPECT_EQ(jet4_test::fileSha256(source), sourceHash) << "the source was changed";
    EXPECT_LE(jet4_test::fileSize(destination), jet4_test::fileSize(source));
    const jet4::DatabaseFile compacted(destination, password);
    // Every finding from the checker counts as a separate failure.
    for (const jet4::Finding& finding : jet4::checkDatabase(compacted.pages())) {
        ADD_FAILURE() << finding.describe();
    }
    // Counters many of the sources carry stale come out true.
    for (const std::string& stale : jet4_test::staleDerivedValues(compacted.pages())) {
        ADD_FAILURE() << stale;
    }
    EXPECT_EQ(compacted.header().password().has_value(), !password.empty());
    for (const ExpectedTable& table : jet4_test::expectedTables()) {
        // Entries for other files, and entries with no table name, are skipped.
        if (table.file != name || table.table.empty()) {
            continue;
        }
        const jet4_test::TableContent content =
            jet4_test::tableContent(compacted.pages(), table.table);
        EXPECT_EQ(content.rows, table.liveRows) << table.table;
        EXPECT_EQ(content.sortedHash, table.sortedHash) << table.table;
    }

    // A compact file stays as it is in size, however often it is compacted.
    const auto again = dir.path() / "again.mdb";
    // A second compaction of the compacted file must give the same size. If it shrank further, the
    // first pass would have left space behind.
    jet4_test::compactFile(destination, password, again, password);
    EXPECT_EQ(jet4_test::fileSize(again), jet4_test::fileSize(destination));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CompactFixtureTest, testing::ValuesIn(fixtureFiles()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // testName turns a fixture file name into a name gtest accepts.
                             return jet4_test::testName(info.param);
                         });

} // namespace
