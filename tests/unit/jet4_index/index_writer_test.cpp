#include "db/index_tree.h"
#include "db/index_writer.h"
#include "fixture_index.h"
#include "format/index_page.h"
#include "jet4/byte_view.h"
#include "jet4/errors.h"
#include "jet4_test/fixture_folder.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using fixture_index::MemoryPages;
using jet4::IndexEntry;
using jet4::PageBuffer;
using jet4::PageNumber;

MemoryPages toMemory(const std::vector<jet4::EncodedIndexPage>& pages) {
    MemoryPages memory;
    for (const auto& page : pages) {
        memory.put(page.page, page.bytes);
    }
    return memory;
}

// What Access and Jackcess wrote for indexes of tables that never had rows.
TEST(EmptyRootLeaf, MatchesTheRootsOfNeverFilledTables) {
    const std::vector<std::pair<std::string, std::vector<PageNumber>>> roots = {
        {"kvo_empty_tables.mdb", {26, 27, 28, 31, 32}},
        {"jackcess-testV2000.mdb", {33, 37, 90, 742}},
    };
    for (const auto& [name, pages] : roots) {
        const jet4::PageFile file(jet4_test::fixturePath(name));
        for (const PageNumber page : pages) {
            const PageBuffer found = file.read(page);
            const PageNumber owner = jet4::ByteView(found, "root").u32(4);
            EXPECT_EQ(jet4::emptyRootLeaf(owner), found) << name << " page " << page;
        }
    }
}

TEST(EmptyRootLeaf, IsWhatAClearedIndexEncodesTo) {
    PageNumber next = 100;
    const auto pages = jet4::encodeIndex(
        {}, 26, 24, [&] { return next++; }, "Idx");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].page, 26u);
    EXPECT_EQ(pages[0].bytes, jet4::emptyRootLeaf(24));
    EXPECT_EQ(next, 100u);
}

// Re-encoding every index of every fixture gives back the same entries, and
// a one-leaf index gives back the very bytes the file holds (up to its used
// area; the rest of a page holds stale bytes).
TEST(EncodeIndex, EveryFixtureIndexRoundTrips) {
    const std::vector<std::string> files = {
        "jackcess-compIndexTestV2000.mdb",
        "jackcess-indexTestV2000.mdb",
        "jackcess-queryTestV2000.mdb",
        "jackcess-testIndexPropertiesV2000.mdb",
        "jackcess-testUnicodeCompV2003.mdb",
        "jackcess-testV2000.mdb",
        "kvo_small.mdb",
        "kvo_no_readingdate.mdb",
        "kvodl_small.mdb",
        "kvo_emptied_tables.mdb",
        "ucanaccess-pivot.mdb",
        "mdb-reader-V2000_with-password.mdb",
    };
    std::size_t singleLeaf = 0, identical = 0;
    for (const auto& name : files) {
        const jet4::PageFile file(jet4_test::fixturePath(name));
        for (const auto& table : fixture_index::tableDefinitions(file)) {
            for (std::size_t i = 0; i < table.realIndexes.size(); ++i) {
                const auto& index = table.realIndexes[i];
                const std::string label = fixture_index::indexLabel(name, table, i);
                const auto tree = jet4::readIndexTree(fixture_index::fileSource(file),
                                                      index.rootPage, table.firstPage, label);
                const auto entries = tree.entries();
                PageNumber next = file.pageCount();
                const auto pages = jet4::encodeIndex(
                    entries, index.rootPage, table.firstPage, [&] { return next++; }, label);
                ASSERT_FALSE(pages.empty());
                EXPECT_EQ(pages.back().page, index.rootPage) << label;
                const MemoryPages memory = toMemory(pages);
                const auto back =
                    jet4::readIndexTree(memory.source(), index.rootPage, table.firstPage, label);
                EXPECT_EQ(back.entries(), entries) << label;

                if (tree.levels == 1) {
                    ++singleLeaf;
                    const PageBuffer original = file.read(index.rootPage);
                    const std::size_t used =
                        jet4::indexpage::kEntryAreaSize - jet4::ByteView(original, "p").u16(2);
                    const std::size_t end = jet4::indexpage::kEntryArea + used;
                    const bool same = std::equal(original.begin(), original.begin() + end,
                                                 pages[0].bytes.begin());
                    EXPECT_TRUE(same) << label;
                    identical += same ? 1 : 0;
                }
            }
        }
    }
    EXPECT_GT(singleLeaf, 100u);
    EXPECT_EQ(identical, singleLeaf);
}

// Access used a prefix on this full leaf; so does the encoder, with the same
// length and the same stored bytes.
TEST(EncodeIndex, PrefixCompressedLeafComesOutAsAccessWroteIt) {
    const jet4::PageFile file(jet4_test::fixturePath("jackcess-compIndexTestV2000.mdb"));
    const PageBuffer original = file.read(32);
    jet4::IndexPage leaf = jet4::decodeIndexPage(original, 32);
    ASSERT_EQ(leaf.prefixLength, 3);
    PageNumber next = 200;
    const auto pages = jet4::encodeIndex(
        leaf.entries, 32, 15, [&] { return next++; }, "Idx");
    ASSERT_EQ(pages.size(), 1u);
    const jet4::IndexPage again = jet4::decodeIndexPage(pages[0].bytes, 32);
    EXPECT_EQ(again.prefixLength, 3);
    // Only the neighbour link differs: the original has a next leaf.
    EXPECT_TRUE(std::equal(original.begin() + 20, original.begin() + 4096 - again.freeSpace,
                           pages[0].bytes.begin() + 20));
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 12, pages[0].bytes.begin()));
}

// Compaction moves data pages down; a monotone renumbering keeps the order,
// so the renumbered entries encode and read back unchanged.
TEST(EncodeIndex, RenumberedRowPointersKeepTheirOrder) {
    const jet4::PageFile file(jet4_test::fixturePath("kvo_small.mdb"));
    const auto tree = jet4::readIndexTree(fixture_index::fileSource(file), 27, 24, "idnum");
    auto entries = tree.entries();
    for (IndexEntry& entry : entries) {
        entry.row.page = entry.row.page / 2 + 3; // strictly increasing in the old page
    }
    PageNumber next = 60;
    const auto pages = jet4::encodeIndex(
        entries, 27, 24, [&] { return next++; }, "idnum");
    const auto back = jet4::readIndexTree(toMemory(pages).source(), 27, 24, "idnum");
    EXPECT_EQ(back.entries(), entries);
}

// More entries than one level of nodes can address: three levels, and
// leaves as full as the shared prefixes allow.
TEST(EncodeIndex, LargeIndexGetsThreeLevels) {
    std::vector<IndexEntry> entries;
    for (std::uint32_t i = 0; i < 400000; ++i) {
        const std::uint32_t key = i * 2654435761u; // scattered bytes: little shared prefix
        entries.push_back({{0x7f, std::uint8_t(key >> 24), std::uint8_t(key >> 16),
                            std::uint8_t(key >> 8), std::uint8_t(key)},
                           {1000 + i / 100, std::uint8_t(i % 100)},
                           0});
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return jet4::compareIndexEntries(a, b) < 0; });
    PageNumber next = 5000;
    const auto pages = jet4::encodeIndex(
        entries, 4000, 7, [&] { return next++; }, "Big");
    const auto back = jet4::readIndexTree(toMemory(pages).source(), 4000, 7, "Big");
    EXPECT_EQ(back.levels, 3u);
    EXPECT_EQ(back.leaves.size() + back.nodePages.size(), pages.size());
    EXPECT_EQ(back.entries(), entries);
    // Leaves are filled: none could have taken the first entry of the next.
    for (std::size_t i = 0; i + 1 < back.leaves.size(); ++i) {
        auto grown = back.leaves[i].entries;
        grown.push_back(back.leaves[i + 1].entries.front());
        const std::size_t prefix = jet4::sharedPrefixLength(grown, true);
        EXPECT_GT(jet4::storedEntryBytes(grown, true, prefix), jet4::indexpage::kEntryAreaSize)
            << "leaf " << i;
    }
}

// One 1804-byte key with 905 row pointers fits one page with a shared
// prefix, but would decode to more than a reader accepts: the writer splits
// it so that what it writes can be read back.
TEST(EncodeIndex, PagesStayWithinWhatAReaderDecodes) {
    std::vector<IndexEntry> entries;
    const std::vector<std::uint8_t> key(1804, 0x7f);
    for (std::uint32_t j = 0; j < 905; ++j) {
        entries.push_back({key, {j >> 8, std::uint8_t(j)}, 0});
    }
    PageNumber next = 50;
    const auto pages = jet4::encodeIndex(
        entries, 40, 7, [&] { return next++; }, "Long");
    ASSERT_GT(pages.size(), 1u);
    const auto back = jet4::readIndexTree(toMemory(pages).source(), 40, 7, "Long");
    EXPECT_EQ(back.entries(), entries);
}

TEST(EncodeIndex, RejectsBadInput) {
    PageNumber next = 10;
    const auto allocate = [&] { return next++; };
    const IndexEntry low{{0x7f, 0x01}, {5, 0}, 0};
    const IndexEntry high{{0x7f, 0x02}, {5, 0}, 0};
    EXPECT_THROW(jet4::encodeIndex(std::vector{high, low}, 3, 2, allocate, "Idx"), jet4::Jet4Error);
    EXPECT_THROW(jet4::encodeIndex(std::vector{low, low}, 3, 2, allocate, "Idx"), jet4::Jet4Error);

    const IndexEntry huge{std::vector<std::uint8_t>(3613, 0x7f), {5, 0}, 0};
    EXPECT_THROW(jet4::encodeIndex(std::vector{huge}, 3, 2, allocate, "Idx"), jet4::Jet4Error);

    std::vector<IndexEntry> many;
    for (std::uint32_t i = 0; i < 2000; ++i) {
        many.push_back({{0x7f, std::uint8_t(i >> 8), std::uint8_t(i)}, {5, 0}, 0});
    }
    EXPECT_THROW(jet4::encodeIndex(
                     many, 3, 2, [] { return PageNumber(3); }, "Idx"),
                 jet4::Jet4Error);
}

} // namespace
