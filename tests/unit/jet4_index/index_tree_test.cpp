/*
 * Tests the index-tree reader in three ways. A parameterized suite reads every real index of every
 * table in each fixture file and passes its entries, along with the table's live rows, to
 * checkIndexEntries. A fixed test pins the shape of two known two-level trees. A damage suite
 * builds a small tree in memory with encodeIndex, breaks one page through a decode, edit and
 * re-encode round trip, and expects CorruptDatabase with a message naming the index and the page.
 */
#include "case_label.h"
#include "check/index_entry_check.h"
#include "db/index_tree.h"
#include "db/index_writer.h"
#include "fixture_index.h"
#include "format/index_page.h"
#include "jet4/errors.h"
#include "jet4_test/fixture_folder.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using fixture_index::MemoryPages;
using jet4::IndexEntry;
using jet4::PageNumber;

// Every fixture that holds indexes with entries or emptied roots.
const std::vector<std::string> kFixtures = {
    "jackcess-adox_jet4.mdb",
    "jackcess-compIndexTestV2000.mdb",
    "jackcess-delColTestV2000.mdb",
    "jackcess-delTestV2000.mdb",
    "jackcess-fixedNumericTestV2000.mdb",
    "jackcess-indexTestV2000.mdb",
    "jackcess-overflowTestV2000.mdb",
    "jackcess-queryTestV2000.mdb",
    "jackcess-test2V2000.mdb",
    "jackcess-testIndexPropertiesV2000.mdb",
    "jackcess-testUnicodeCompV2003.mdb",
    "jackcess-testV2000.mdb",
    "kvo_emptied_tables.mdb",
    "kvo_empty_tables.mdb",
    "kvo_no_kvotable.mdb",
    "kvo_no_readingdate.mdb",
    "kvo_no_user_tables.mdb",
    "kvo_small.mdb",
    "kvodl_small.mdb",
    "mdb-reader-V2000_with-password.mdb",
    "ucanaccess-password.mdb",
    "ucanaccess-pivot.mdb",
    "ucanaccess-weirdObjectNames.mdb",
};

// The parameter is a fixture file name, resolved through fixturePath.
class FixtureIndexes : public testing::TestWithParam<std::string> {};

// Reading every tree of a file from its root (nodes, tails, leaf chain,
// order) and comparing it with the table's live rows: one entry per row,
// none for NULL keys in indexes that ignore NULLs.
TEST_P(FixtureIndexes, EveryTreeReadsAndListsEachLiveRowOnce) {
    const jet4::PageFile file(jet4_test::fixturePath(GetParam()));
    const auto source = fixture_index::fileSource(file);
    // Each table's live rows are read once and reused for all of that table's indexes.
    for (const auto& table : fixture_index::tableDefinitions(file)) {
        const auto rows = fixture_index::liveRows(file, table);
        for (std::size_t i = 0; i < table.realIndexes.size(); ++i) {
            const auto& index = table.realIndexes[i];
            const std::string label = fixture_index::indexLabel(GetParam(), table, i);
            // The owner passed is the table's first page, so the reader can reject index pages
            // that belong to another table.
            const jet4::IndexTree tree =
                jet4::readIndexTree(source, index.rootPage, table.firstPage, label);

            std::vector<jet4::IndexedRow> indexed;
            for (const auto& row : rows) {
                // Starts true, so a row counts as all-NULL only if every indexed column is NULL;
                // an index with no columns would mark every row all-NULL.
                bool allNull = true;
                for (const auto& column : index.columns) {
                    allNull = allNull && row.isNull(column.columnNumber);
                }
                // One IndexedRow per live row; checkIndexEntries uses index.flags to decide
                // whether an all-NULL row must have an entry.
                indexed.push_back({row.id, allNull});
            }
            const auto findings = jet4::checkIndexEntries(tree, indexed, index.flags, label);
            // The streamed message runs only when the expectation fails, so front() is only
            // reached when findings is non-empty.
            EXPECT_TRUE(findings.empty()) << label << ": " << findings.front().message;
        }
    }
}

// gtest test names must be identifiers, so the generator drops the last four characters (the
// ".mdb" extension) and turns every non-alphanumeric character into '_', e.g. "a-b.mdb" becomes
// "a_b".
INSTANTIATE_TEST_SUITE_P(All, FixtureIndexes, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name;
                             for (char c : info.param.substr(0, info.param.size() - 4)) {
                                 // The cast avoids passing a negative char to isalnum, which is
                                 // undefined.
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// A two-level tree has exactly one node page, the root, above its leaves.
TEST(IndexTreeRead, TwoLevelTreesReachTheTailLeaf) {
    struct Expected {
        std::string file;
        PageNumber root, owner;
        std::vector<PageNumber> leaves;
        std::size_t entries;
    };
    // Each case gives root page, owner table page, leaf pages in chain order and the total entry
    // count; kvo_small's leaves run 130 then 129, so the order comes from the leaf chain, not from
    // page numbers.
    for (const Expected& want : {Expected{"jackcess-compIndexTestV2000.mdb", 29, 15, {32, 33}, 512},
                                 Expected{"kvo_small.mdb", 27, 24, {130, 129}, 163}}) {
        const jet4::PageFile file(jet4_test::fixturePath(want.file));
        const auto tree =
            jet4::readIndexTree(fixture_index::fileSource(file), want.root, want.owner, want.file);
        EXPECT_EQ(tree.levels, 2u) << want.file;
        EXPECT_EQ(tree.nodePages, std::vector<PageNumber>{want.root}) << want.file;
        std::vector<PageNumber> leaves;
        for (const auto& leaf : tree.leaves) {
            leaves.push_back(leaf.page);
        }
        EXPECT_EQ(leaves, want.leaves) << want.file;
        EXPECT_EQ(tree.entries().size(), want.entries) << want.file;
    }
}

// A three-leaf tree under one node, in memory: root 10 with entries for
// leaves 11 and 12, tail 13; owner 5. Its leaves use a 3-byte prefix.
MemoryPages threeLeafTree() {
    std::vector<IndexEntry> entries;
    // Keys rise strictly with i and all share the bytes 0x7f 0x80 0, giving the 3-byte leaf
    // prefix; row pointers spread 200 per page, e.g. i = 450 gives page 102 row 50.
    for (std::uint32_t i = 0; i < 1500; ++i) {
        entries.push_back({{0x7f, 0x80, 0, std::uint8_t(i >> 8), std::uint8_t(i)},
                           {100 + i / 200, std::uint8_t(i % 200)},
                           0});
    }
    // The allocator hands out 11, 12, 13 in turn for the non-root pages; the root number 10 is
    // passed in directly.
    PageNumber next = 11;
    const auto pages = jet4::encodeIndex(
        entries, 10, 5, [&] { return next++; }, "test");
    MemoryPages memory;
    for (const auto& page : pages) {
        memory.put(page.page, page.bytes);
    }
    return memory;
}

// Rewrites page `number` after `change` edits its decoded form.
void edit(MemoryPages& pages, PageNumber number,
          const std::function<void(jet4::IndexPage&)>& change) {
    // Decoding and re-encoding keeps the page well formed apart from the one edited field, so the
    // reader fails on that field alone.
    jet4::IndexPage page = jet4::decodeIndexPage(pages.at(number), number);
    change(page);
    pages.put(number, jet4::encodeIndexPage(page));
}

// One damage case: its name, the edit applied to the intact tree, and a substring the error
// message must contain.
struct TreeDamage {
    std::string label;
    std::function<void(MemoryPages&)> damage;
    std::string expected;
};

class IndexTreeDamage : public testing::TestWithParam<TreeDamage> {};

TEST_P(IndexTreeDamage, IsReportedNamingIndexAndPage) {
    MemoryPages pages = threeLeafTree();
    // Proves the undamaged tree reads cleanly, so any later error comes from the damage alone.
    ASSERT_NO_THROW(jet4::readIndexTree(pages.source(), 10, 5, "Idx"));
    GetParam().damage(pages);
    try {
        jet4::readIndexTree(pages.source(), 10, 5, "Idx");
        // Only CorruptDatabase is caught; any other exception escapes and fails the test.
        FAIL() << "read a damaged tree";
    } catch (const jet4::CorruptDatabase& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(GetParam().expected), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexTreeDamage,
    testing::Values(
        TreeDamage{"ChildIsTheRoot",
                   [](MemoryPages& p) { edit(p, 10, [](auto& n) { n.entries[1].child = 10; }); },
                   "index Idx, page 10: reached a second time"},
        TreeDamage{"TwoEntriesShareAChild",
                   [](MemoryPages& p) { edit(p, 10, [](auto& n) { n.tail = 11; }); },
                   "index Idx, page 11: reached a second time"},
        TreeDamage{"LeafChainSkipsALeaf",
                   [](MemoryPages& p) { edit(p, 11, [](auto& l) { l.next = 13; }); },
                   "index Idx, page 11: its leaf links"},
        TreeDamage{"LeafChainLoopsBack",
                   [](MemoryPages& p) { edit(p, 13, [](auto& l) { l.next = 11; }); },
                   "index Idx, page 13: its leaf links"},
        TreeDamage{"RootWithNeighbours",
                   [](MemoryPages& p) { edit(p, 10, [](auto& n) { n.next = 12; }); },
                   "root has neighbours"},
        TreeDamage{"PageOfAnotherTable",
                   [](MemoryPages& p) { edit(p, 12, [](auto& l) { l.owner = 6; }); },
                   "index Idx, page 12: belongs to the table at page 6"},
        TreeDamage{"EntriesOutOfOrderInALeaf",
                   [](MemoryPages& p) {
                       // Swapping two neighbours in leaf 12 breaks its ascending order.
                       edit(p, 12, [](auto& l) { std::swap(l.entries[5], l.entries[6]); });
                   },
                   "index Idx, page 12: entries out of order"},
        TreeDamage{
            "DuplicateEntry",
            [](MemoryPages& p) { edit(p, 12, [](auto& l) { l.entries[1] = l.entries[0]; }); },
            "entries out of order"},
        TreeDamage{"StaleNodeEntry",
                   [](MemoryPages& p) { edit(p, 11, [](auto& l) { l.entries.pop_back(); }); },
                   "index Idx, page 10: a node entry is not a copy"},
        TreeDamage{"ChildIsADataPage", [](MemoryPages& p) { p.at(12)[0] = 0x01; },
                   "not an index page"},
        TreeDamage{"ChildBeyondTheFile",
                   [](MemoryPages& p) { edit(p, 10, [](auto& n) { n.tail = 999; }); }, "page 999"},
        TreeDamage{"LeavesAtDifferentDepths",
                   [](MemoryPages& p) {
                       // Leaf 13 becomes a node over a new leaf 14.
                       jet4::IndexPage leaf = jet4::decodeIndexPage(p.at(13), 13);
                       // The old leaf moves to 14, keeping prev = 12, and 13 becomes a node owned
                       // by 5 whose only child is tail 14, so that leaf sits one level below
                       // leaves 11 and 12.
                       jet4::IndexPage node;
                       node.kind = jet4::IndexPageKind::Node;
                       node.owner = 5;
                       node.tail = 14;
                       leaf.prev = 12;
                       p.put(14, jet4::encodeIndexPage(leaf));
                       p.put(13, jet4::encodeIndexPage(node));
                   },
                   "a leaf at level 3 where others are at 2"},
        TreeDamage{"NodeWithoutChildren",
                   [](MemoryPages& p) {
                       // With no entries and tail 0, the root has nothing to descend into.
                       edit(p, 10, [](auto& n) {
                           n.entries.clear();
                           n.tail = 0;
                       });
                   },
                   "a node page without children"}),
    ByLabel{});

} // namespace
