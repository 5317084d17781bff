// What compaction rebuilds it computes from what it copies: counters Jet
// keeps lazily and maps that went stale in the source come out true, so a
// file with them can still be compacted, as Access's compaction would.
#include "compact_support.h"
#include "jet4/check.h"
#include "jet4/delete_all.h"
#include "jet4/errors.h"
#include "jet4/page_file.h"
#include "jet4/usage_map.h"
#include "jet4_test/crafted_fixtures.h"
#include "jet4_test/damaged_copy.h"
#include "jet4_test/fixture_folder.h"
#include "jet4_test/read_all.h"
#include "test_files.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using jet4_test::Counter;
using jet4_test::StaleCounter;

std::uint32_t trueValue(const jet4_test::TrueCounters& counters, const StaleCounter& c) {
    switch (c.counter) {
    case Counter::RowCount:
        return counters.rows;
    case Counter::AutoNumber:
        return static_cast<std::uint32_t>(counters.largestAutoNumber.value_or(0));
    case Counter::IndexEntries:
        return counters.indexEntries.at(c.index);
    case Counter::IndexDistinctKeys:
        return counters.distinctKeys.at(c.index);
    }
    return 0;
}

void expectNothingStale(const jet4::PageFile& file) {
    for (const std::string& stale : jet4_test::staleDerivedValues(file)) {
        ADD_FAILURE() << stale;
    }
    for (const jet4::Finding& finding : jet4::checkDatabase(file)) {
        ADD_FAILURE() << finding.describe();
    }
}

class StaleCounterTest : public testing::TestWithParam<StaleCounter> {};

TEST_P(StaleCounterTest, CheckSaysCompactionRepairsItAndCompactionDoes) {
    const StaleCounter& c = GetParam();
    jet4_test::DamagedCopy copy(c.fixture);
    jet4_test::makeStale(copy, c);
    const auto source = copy.write();

    const std::vector<jet4::Finding> findings = jet4::checkDatabase(jet4::PageFile(source));
    if (c.checkReports) {
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].table, c.table);
        EXPECT_TRUE(findings[0].repairedByCompaction);
        EXPECT_NE(findings[0].describe().find("compacting the database repairs this"),
                  std::string::npos)
            << findings[0].describe();
    } else {
        EXPECT_TRUE(findings.empty()) << findings.front().describe();
    }

    const test_files::ScratchDir dir;
    const auto destination = dir.path() / "compacted.mdb";
    ASSERT_NO_THROW(jet4_test::compactFile(source, "", destination, ""));
    const jet4::PageFile compacted(destination);
    const jet4::TableDefinition table = jet4_test::readTable(compacted, c.table);
    const std::uint32_t expected =
        c.compacted.value_or(trueValue(jet4_test::trueCounters(compacted, table), c));
    EXPECT_EQ(jet4_test::storedCounter(table, c.counter, c.index), expected);
    expectNothingStale(compacted);
}

INSTANTIATE_TEST_SUITE_P(KvoSmall, StaleCounterTest, testing::ValuesIn(jet4_test::staleCounters()),
                         [](const testing::TestParamInfo<StaleCounter>& info) {
                             return info.param.label;
                         });

// A free-space map is a list of pages with room, not a copy: a source map
// that forgot the pages with room, or lists every page full or not, comes
// out as the pages say.
TEST(FreeSpaceMapTest, ListsThePagesWithRoomWhateverTheSourceSaid) {
    struct Case {
        const char* fixture;
        const char* table;
        bool listed; // what the source map is made to say of every page
    };
    for (const Case c : {Case{"kvo_small.mdb", "kvotable", false},
                         Case{"jackcess-compIndexTestV2000.mdb", "Table1", true}}) {
        SCOPED_TRACE(c.fixture);
        const jet4::PageFile pristine(jet4_test::fixturePath(c.fixture));
        const jet4::TableDefinition table = jet4_test::readTable(pristine, c.table);
        jet4_test::DamagedCopy copy(c.fixture);
        for (const jet4::PageNumber page :
             jet4::readUsageMap(pristine, table.ownedPages, "owned").pages) {
            jet4_test::putMapBit(copy, pristine, table.freeSpacePages, page, c.listed);
        }
        const auto source = copy.write();
        const std::vector<std::string> before =
            jet4_test::staleDerivedValues(jet4::PageFile(source));
        EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](const std::string& stale) {
            return stale.starts_with(std::string(c.table) + ": the free-space map");
        }));

        const test_files::ScratchDir dir;
        const auto destination = dir.path() / "compacted.mdb";
        ASSERT_NO_THROW(jet4_test::compactFile(source, "", destination, ""));
        expectNothingStale(jet4::PageFile(destination));
    }
}

// The global map rewritten as a reference map, as other writers keep it,
// is read, edited and compacted like the inline one it replaces: the
// fixture below is sound but for the junk each case puts in.
TEST(ReferenceGlobalMapTest, IsCheckedEditedAndCompactedLikeAnInlineOne) {
    jet4_test::DamagedCopy copy("kvo_small.mdb");
    jet4_test::makeGlobalMapReference(copy);
    const auto source = copy.write();
    EXPECT_TRUE(jet4::checkDatabase(jet4::PageFile(source)).empty());
    const test_files::ScratchDir dir;
    const auto destination = dir.path() / "compacted.mdb";
    ASSERT_NO_THROW(jet4_test::compactFile(source, "", destination, ""));
    expectNothingStale(jet4::PageFile(destination));
    ASSERT_NO_THROW(jet4::deleteAllRows(source, "", "kvotable"));
    for (const jet4::Finding& finding : jet4::checkDatabase(jet4::PageFile(source))) {
        ADD_FAILURE() << finding.describe();
    }
}

class JunkGlobalPointerTest : public testing::TestWithParam<jet4_test::JunkGlobalPointer> {};

// Compaction builds the global map anew and needs nothing from the old
// one, so junk there does not stop it. The check names the junk as what
// compacting repairs; a delete, which has to mark pages in that map,
// refuses with the file unchanged and says to compact first (another
// map's bitmap page would take its marks).
TEST_P(JunkGlobalPointerTest, CompactionIgnoresItDeleteAsksForIt) {
    const jet4_test::JunkGlobalPointer& junk = GetParam();
    jet4_test::DamagedCopy copy(junk.fixture);
    jet4_test::putJunkGlobalPointer(copy, junk);
    const auto source = copy.write();

    const test_files::ScratchDir dir;
    const auto destination = dir.path() / "compacted.mdb";
    ASSERT_NO_THROW(jet4_test::compactFile(source, "", destination, ""));
    expectNothingStale(jet4::PageFile(destination));
    for (const char* table : {"kvotable", "readingdate"}) {
        EXPECT_EQ(jet4_test::tableContent(jet4::PageFile(destination), table).sortedHash,
                  jet4_test::tableContent(jet4::PageFile(source), table).sortedHash);
    }

    const std::vector<jet4::Finding> findings = jet4::checkDatabase(jet4::PageFile(source));
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].page, 1u);
    EXPECT_TRUE(findings[0].repairedByCompaction);
    EXPECT_NE(findings[0].describe().find("pointer 1 of the global usage map"), std::string::npos)
        << findings[0].describe();

    const std::string before = jet4_test::readAll(source);
    try {
        jet4::deleteAllRows(source, "", "readingdate");
        ADD_FAILURE() << "the delete went ahead";
    } catch (const jet4::CorruptDatabase& error) {
        EXPECT_NE(std::string(error.what()).find("compact the database first"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(jet4_test::readAll(source), before);
}

INSTANTIATE_TEST_SUITE_P(KvoSmall, JunkGlobalPointerTest,
                         testing::ValuesIn(jet4_test::junkGlobalPointers()),
                         [](const testing::TestParamInfo<jet4_test::JunkGlobalPointer>& info) {
                             return info.param.label;
                         });

class GlobalMapWindowTest : public testing::TestWithParam<jet4_test::GlobalMapWindow> {};

// Pages the global map has no bit for are neither free nor in use by its
// account: the check finds nothing wrong with them, a delete that frees some
// leaves them to the next compaction, and that compaction covers them all.
TEST_P(GlobalMapWindowTest, PagesOutsideItAreLeftToCompaction) {
    const jet4_test::GlobalMapWindow& window = GetParam();
    jet4_test::DamagedCopy copy(window.fixture);
    jet4_test::narrowGlobalMap(copy, window);
    const auto source = copy.write();
    const jet4::PageNumber below = window.inlineStart.value_or(jet4::PageFile(source).pageCount());
    EXPECT_FALSE(jet4::readGlobalUsageMap(jet4::PageFile(source)).records(below - 1));
    for (const jet4::Finding& finding : jet4::checkDatabase(jet4::PageFile(source))) {
        ADD_FAILURE() << finding.describe();
    }

    std::vector<jet4::PageNumber> kvotablePages;
    {
        const jet4::PageFile file(source);
        const jet4::TableDefinition table = jet4_test::readTable(file, "kvotable");
        kvotablePages = jet4::readUsageMap(file, table.ownedPages, "owned").pages;
    }
    const jet4::DeleteAllResult result = jet4::deleteAllRows(source, "", "kvotable");
    const auto outside = static_cast<std::size_t>(std::count_if(
        kvotablePages.begin(), kvotablePages.end(), [&](auto page) { return page < below; }));
    EXPECT_GE(result.pagesLeftToCompaction, outside);
    EXPECT_GT(result.pagesLeftToCompaction, 0u);
    EXPECT_LE(result.pagesLeftToCompaction, result.pagesFreed);
    {
        const jet4::PageFile file(source);
        for (const jet4::Finding& finding : jet4::checkDatabase(file)) {
            ADD_FAILURE() << "after the delete: " << finding.describe();
        }
        for (const jet4::PageNumber page : kvotablePages) {
            const jet4::PageBuffer bytes = file.read(page);
            EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; }))
                << "page " << page << " still holds row bytes";
        }
    }

    const test_files::ScratchDir dir;
    const auto destination = dir.path() / "compacted.mdb";
    ASSERT_NO_THROW(jet4_test::compactFile(source, "", destination, ""));
    const jet4::PageFile compacted(destination);
    expectNothingStale(compacted);
    const jet4::GlobalUsageMap global = jet4::readGlobalUsageMap(compacted);
    for (jet4::PageNumber page = 0; page < compacted.pageCount(); ++page) {
        EXPECT_TRUE(global.records(page)) << page;
    }
    EXPECT_EQ(jet4_test::tableContent(compacted, "kvotable").rows, 0u);
    EXPECT_LT(compacted.sizeBytes(), jet4::PageFile(source).sizeBytes());
}

INSTANTIATE_TEST_SUITE_P(KvoSmall, GlobalMapWindowTest,
                         testing::ValuesIn(jet4_test::globalMapWindows()),
                         [](const testing::TestParamInfo<jet4_test::GlobalMapWindow>& info) {
                             return info.param.label;
                         });

} // namespace
