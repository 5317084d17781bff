/*
 * Checks usage maps read from stored fixtures against what the pages themselves say. It also
 * checks the inline encoder in two ways: by its exact bytes, and by writing its output into a copy
 * of a fixture and reading it back. readUsageMap takes the page and row holding a map plus a table
 * name, and yields the map's kind, start page and page list. readGlobalUsageMap yields the
 * file-wide map of free pages.
 */
#include "format/data_page.h"
#include "format/usage_map_layout.h"
#include "jet4/catalog.h"
#include "jet4/errors.h"
#include "jet4/page_file.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4/usage_map.h"
#include "jet4_test/damaged_copy.h"
#include "jet4_test/fixture_folder.h"

#include <gtest/gtest.h>

namespace {

using jet4_test::fixturePath;

// The table's owned-pages map (a reference map in this Jackcess-made file)
// lists exactly the data pages that name the table as their owner.
TEST(UsageMapTest, ReferenceMapListsTheTablesDataPages) {
    const jet4::PageFile file(fixturePath("kvo_small.mdb"));
    const jet4::TableDefinition table = jet4::readTableDefinition(file, 24, "kvotable");
    const jet4::UsageMap owned = jet4::readUsageMap(file, table.ownedPages, "kvotable");
    EXPECT_EQ(owned.kind, jet4::UsageMapKind::Reference);

    // Built by scanning every page but page 0 in ascending order, so the vector comparison below
    // also requires readUsageMap to list its pages ascending and without duplicates.
    std::vector<jet4::PageNumber> ownedByHeader;
    for (jet4::PageNumber page = 1; page < file.pageCount(); ++page) {
        const jet4::PageBuffer bytes = file.read(page);
        // Only pages whose type byte is 0x01 are decoded as data pages, and the owner each names
        // is compared with the table's first definition page.
        if (bytes[0] == 0x01 && jet4::DataPage(page, bytes).owner() == table.firstPage) {
            ownedByHeader.push_back(page);
        }
    }
    EXPECT_EQ(owned.pages, ownedByHeader);
    EXPECT_TRUE(owned.contains(33));
    // In this fixture page 34 is a usage-map bitmap page, not a data page, so the header scan
    // cannot find the table owning it.
    EXPECT_FALSE(owned.contains(34));
}

TEST(UsageMapTest, InlineMap) {
    const jet4::PageFile file(fixturePath("jackcess-overflowTestV2000.mdb"));
    // {25, 0} names row 0 of page 25, the same slot the last test of this file overwrites.
    const jet4::UsageMap owned = jet4::readUsageMap(file, {25, 0}, "Table1");
    EXPECT_EQ(owned.kind, jet4::UsageMapKind::Inline);
    EXPECT_EQ(owned.rowLength, jet4::usagemap::kInlineMapRowLength);
    EXPECT_EQ(owned.start, 0u);
    EXPECT_EQ(owned.pages, (std::vector<jet4::PageNumber>{27, 28, 31}));
    // covers() asks only whether a page lies in the 512-page window from start 0, set or not (511
    // is not in the list yet is covered); contains() asks whether its bit is set.
    EXPECT_TRUE(owned.covers(511));
    EXPECT_FALSE(owned.covers(512));
}

// In the global map a set bit means free: no page a table owns is free, and
// pages past the end of the file are.
TEST(UsageMapTest, GlobalMapMarksFreePages) {
    for (const char* name :
         {"jackcess-overflowTestV2000.mdb", "kvo_small.mdb", "jackcess-testV2000.mdb"}) {
        SCOPED_TRACE(name);
        const jet4::PageFile file(fixturePath(name));
        const jet4::GlobalUsageMap global = jet4::readGlobalUsageMap(file);
        for (const jet4::TableEntry& entry : jet4::listTables(file)) {
            const jet4::TableDefinition table =
                jet4::readTableDefinition(file, entry.definitionPage, jet4::toUtf8(entry.name));
            EXPECT_FALSE(global.isFree(table.firstPage));
            for (const jet4::PageNumber page :
                 jet4::readUsageMap(file, table.ownedPages, "owned").pages) {
                EXPECT_FALSE(global.isFree(page)) << page;
            }
        }
        // Pages past the end read as free: pageCount() is the first page number the file does not
        // hold.
        EXPECT_TRUE(global.isFree(file.pageCount()));
        EXPECT_TRUE(global.isFree(0xFFFFFF));
        EXPECT_FALSE(global.isFree(2));
    }
}

TEST(UsageMapTest, EncodedInlineMapLayout) {
    const std::vector<jet4::PageNumber> pages{8, 9, 23, 519};
    // With start 8, bit i of the bitmap stands for page 8 + i. Pages 8 and 9 are bits 0 and 1 of
    // byte 5 (0x03). Page 23 is bit 15, the top bit of byte 6 (0x80). Page 519 is bit 511, the top
    // bit of byte 68.
    const std::vector<std::uint8_t> row = jet4::encodeInlineMap(8, pages);
    ASSERT_EQ(row.size(), jet4::usagemap::kInlineMapRowLength);
    EXPECT_EQ(row[0], 0x00);
    EXPECT_EQ(row[1], 8);
    EXPECT_EQ(row[5], 0x03);
    EXPECT_EQ(row[6], 0x80);
    EXPECT_EQ(row[68], 0x80);
}

TEST(UsageMapTest, EncodingRejectsPagesOutsideTheMap) {
    // The window for start 8 is pages 8 to 519, so 7 lies just below it and 520 just past it.
    const std::vector<jet4::PageNumber> below{7};
    const std::vector<jet4::PageNumber> beyond{8 + 512};
    EXPECT_THROW(jet4::encodeInlineMap(8, below), std::invalid_argument);
    EXPECT_THROW(jet4::encodeInlineMap(8, beyond), std::invalid_argument);
    // A start of 4 is refused even with no pages, while starts 0 and 8 are accepted above.
    EXPECT_THROW(jet4::encodeInlineMap(4, {}), std::invalid_argument);
    EXPECT_THROW(jet4::encodeInlineMap(0, {}, 4), std::invalid_argument);
}

// An encoded map written over a stored one reads back as written; one that
// names pages beyond the file is damage.
TEST(UsageMapTest, EncodedMapReadsBack) {
    jet4_test::DamagedCopy copy("jackcess-overflowTestV2000.mdb");
    const jet4::PageFile original(fixturePath("jackcess-overflowTestV2000.mdb"));
    const jet4::RowSlot slot = jet4::DataPage::read(original, 25).slot(0);
    ASSERT_EQ(slot.length(), jet4::usagemap::kInlineMapRowLength);
    // Each call overwrites the same slot of the one working copy and writes the copy out again.
    // The row is exactly the slot's length, as asserted above, so nothing of an earlier row
    // survives.
    auto place = [&](const std::vector<std::uint8_t>& row) {
        // The slot's start is relative to its page, hence 25 pages of kPageSize bytes plus
        // slot.start.
        std::copy(row.begin(), row.end(), copy.bytes().begin() + 25 * jet4::kPageSize + slot.start);
        return copy.write();
    };

    const std::vector<jet4::PageNumber> pages{27, 31};
    const jet4::PageFile rewritten(place(jet4::encodeInlineMap(0, pages)));
    EXPECT_EQ(jet4::readUsageMap(rewritten, {25, 0}, "Table1").pages, pages);

    const std::vector<jet4::PageNumber> pastTheEnd{40};
    const jet4::PageFile damaged(place(jet4::encodeInlineMap(0, pastTheEnd)));
    EXPECT_THROW(jet4::readUsageMap(damaged, {25, 0}, "Table1"), jet4::CorruptDatabase);
    // The global map may mark pages past the end: they are free.
    EXPECT_NO_THROW(jet4::readGlobalUsageMap(damaged));
}

} // namespace
