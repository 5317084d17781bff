// Damaged copies of kvo_small: each fault must come out as a finding that
// names the table, page and row where it lies, and the check must go on to
// the other tables.
#include "db/index_tree.h"
#include "db/table_scan.h"
#include "format/data_page.h"
#include "format/index_page.h"
#include "format/long_value.h"
#include "format/row_reader.h"
#include "jet4/catalog.h"
#include "jet4/check.h"
#include "jet4/page_file.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4/usage_map.h"
#include "jet4_test/crafted_fixtures.h"
#include "jet4_test/damaged_copy.h"
#include "jet4_test/fixture_folder.h"
#include "jet4_test/hostile_files.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace {

using jet4_test::DamagedCopy;

// The default fixture; cases that damage another database name it in DamageCase.fixture.
constexpr char kFixture[] = "kvo_small.mdb";

// Where things are in the pristine fixture, found with the readers.
class Layout {
public:
    // Opens the pristine fixture and never the damaged copy, so every location found here comes
    // from undamaged pages.
    Layout() : file_(jet4_test::fixturePath(kFixture)) {}

    const jet4::PageFile& file() const { return file_; }

    // Finds the table's catalog entry, then reads its definition from the page that entry names.
    jet4::TableDefinition table(const std::u16string& name) const {
        const jet4::TableEntry entry = jet4::requireTable(file_, name);
        return jet4::readTableDefinition(file_, entry.definitionPage, jet4::toUtf8(name));
    }
    // A table's data pages are the pages listed in its ownedPages usage map.
    std::vector<jet4::PageNumber> dataPages(const jet4::TableDefinition& table) const {
        return jet4::readUsageMap(file_, table.ownedPages, "test").pages;
    }
    // Maps a logical index name to the real index behind it. The returned reference points into
    // table.realIndexes, so the table passed in must outlive it.
    const jet4::RealIndex& index(const jet4::TableDefinition& table,
                                 const std::u16string& name) const {
        for (const jet4::LogicalIndex& logical : table.logicalIndexes) {
            if (logical.name == name) {
                return table.realIndexes.at(logical.realIndex);
            }
        }
        throw std::runtime_error("no such index");
    }
    // Walks the index tree from its root, reading every page from the pristine file.
    jet4::IndexTree tree(const jet4::TableDefinition& table, const jet4::RealIndex& index) const {
        return jet4::readIndexTree([&](jet4::PageNumber p) { return file_.read(p); },
                                   index.rootPage, table.firstPage, "test");
    }
    std::size_t column(const jet4::TableDefinition& table, const std::u16string& name) const {
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (table.columns[i].name == name) {
                return i;
            }
        }
        throw std::runtime_error("no such column");
    }
    // Gives the byte offset of the row within its page, taken from the page's slot table, so a
    // case can patch a field of that row in place.
    std::size_t rowStart(jet4::RowPointer at) const {
        return jet4::DataPage::read(file_, at.page).slot(at.row).start;
    }

    // Sets or clears the bit for `page` in the map at `location`, inline or
    // reference.
    void putMapBit(DamagedCopy& copy, jet4::RowPointer location, jet4::PageNumber page,
                   bool set) const {
        jet4_test::putMapBit(copy, file_, location, page, set);
    }

private:
    jet4::PageFile file_;
};

// Built once and shared by every case, since the pristine fixture is only ever read.
const Layout& layout() {
    static const Layout instance;
    return instance;
}

// A finding expected at `page` and `row` (-1: any row) of `table`, whose
// text contains `words`.
struct Expected {
    std::string table;
    jet4::PageNumber page = 0;
    // When row is -1, IsFoundWhereItLies accepts a finding on any row of the page.
    int row = -1;
    std::string words;
};

struct DamageCase {
    std::string label;
    // Damages the copy and says which findings must follow.
    std::function<std::vector<Expected>(DamagedCopy&)> damage;
    std::string fixture = kFixture;
};

std::string describeAll(const std::vector<jet4::Finding>& findings) {
    std::string text;
    for (const jet4::Finding& finding : findings) {
        text += finding.describe() + "\n";
    }
    return text;
}

class DamageTest : public testing::TestWithParam<DamageCase> {};

// Damages a copy, checks the written file, and requires, for each expected entry, at least one
// finding with the same table and page, the same row when one is given, and a description
// containing the words. Extra findings do not fail the test, so a case only has to name the
// findings it is sure of.
TEST_P(DamageTest, IsFoundWhereItLies) {
    DamagedCopy copy(GetParam().fixture);
    const std::vector<Expected> expected = GetParam().damage(copy);
    const jet4::PageFile file(copy.write());
    const std::vector<jet4::Finding> findings = jet4::checkDatabase(file);
    for (const Expected& e : expected) {
        const bool found =
            std::any_of(findings.begin(), findings.end(), [&](const jet4::Finding& f) {
                return f.table == e.table && f.page == e.page && (e.row < 0 || f.row == e.row) &&
                       f.describe().find(e.words) != std::string::npos;
            });
        EXPECT_TRUE(found) << "expected table " << e.table << ", page " << e.page << ", row "
                           << e.row << ", \"" << e.words << "\" among:\n"
                           << describeAll(findings);
    }
}

// Drops the first entry of the primary key's first leaf. Its row stays live but is no longer
// indexed, so the finding is placed at that row.
std::vector<Expected> removeIndexEntry(DamagedCopy& copy) {
    const jet4::TableDefinition table = layout().table(u"kvotable");
    const jet4::IndexTree tree = layout().tree(table, layout().index(table, u"PrimaryKey"));
    const jet4::PageNumber leaf = tree.leaves.front().page;
    jet4::IndexPage page = jet4::decodeIndexPage(layout().file().read(leaf), leaf);
    const jet4::RowPointer removed = page.entries.front().row;
    page.entries.erase(page.entries.begin());
    copy.putPage(leaf, jet4::encodeIndexPage(page));
    return {{"kvotable", removed.page, removed.row,
             "PrimaryKey: the row is a live row that the "
             "index does not list"}};
}

std::vector<Expected> redirectIndexEntry(DamagedCopy& copy) {
    const jet4::TableDefinition table = layout().table(u"kvotable");
    const jet4::IndexTree tree = layout().tree(table, layout().index(table, u"PrimaryKey"));
    const jet4::PageNumber leaf = tree.leaves.front().page;
    jet4::IndexPage page = jet4::decodeIndexPage(layout().file().read(leaf), leaf);
    const jet4::RowPointer original = page.entries.front().row;
    page.entries.front().row.row = 250; // no data page has that many rows
    copy.putPage(leaf, jet4::encodeIndexPage(page));
    // One damage gives two findings: the entry now leads to a row that does not exist, and the
    // original row is no longer listed.
    return {{"kvotable", original.page, 250, "is not a live row, yet the index lists it"},
            {"kvotable", original.page, original.row, "does not list"}};
}

std::vector<Expected> rowCountOffByOne(DamagedCopy& copy) {
    const jet4::TableDefinition table = layout().table(u"readingdate");
    // Writes rowCount plus one at byte 16 of the table's first page. The expected text relies on
    // readingdate having 91 rows in the fixture, so the page now claims 92.
    copy.putU32(table.firstPage, 16, table.rowCount + 1);
    return {{"readingdate", table.firstPage, -1, "counts 92 rows but the table has 91"}};
}

std::vector<Expected> ownedPageMarkedFree(DamagedCopy& copy) {
    const jet4::TableDefinition table = layout().table(u"kvotable");
    const jet4::PageNumber page = layout().dataPages(table).at(1);
    // Changes the bit for a page that kvotable owns in the map stored at row 0 of page 1; the
    // expected finding calls that map the global usage map and says it marks the page free.
    layout().putMapBit(copy, {1, 0}, page, true);
    return {{"kvotable", page, -1, "global usage map marks it free"}};
}

std::vector<Expected> dataPageOwnerChanged(DamagedCopy& copy) {
    const jet4::TableDefinition table = layout().table(u"kvotable");
    const jet4::TableDefinition other = layout().table(u"readingdate");
    const jet4::PageNumber page = layout().dataPages(table).at(0);
    // Writes readingdate's first page into byte 4 of a kvotable data page. kvotable still lists
    // the page, so the check must report it as not one of the owner's data pages.
    copy.putU32(page, 4, other.firstPage);
    return {{"kvotable", page, -1, "which is not one of its data pages"}};
}

// The first row of kvotable whose remark is a chain of long-value rows.
struct ChainedRemark {
    jet4::RowPointer row;
    jet4::RowPointer firstSegment;
};
// Scans kvotable for the first row whose remark is present and whose long-value header says Chain.
// value() throws if the fixture has no such row.
ChainedRemark chainedRemark() {
    const jet4::TableDefinition table = layout().table(u"kvotable");
    const std::size_t remark = layout().column(table, u"remark");
    std::optional<ChainedRemark> found;
    jet4::scanTable(layout().file(), table, [&](const jet4::ScannedRow& row) {
        const auto fields = jet4::crackRow(table, row.bytes);
        // Testing found first keeps the earliest match; a later chained row cannot overwrite it.
        if (found || !fields[remark].present) {
            return;
        }
        const auto header = jet4::LongValueHeader::parse(fields[remark].bytes);
        if (header.storage == jet4::LongValueStorage::Chain) {
            found = ChainedRemark{row.id, header.first};
        }
    });
    return found.value();
}

std::vector<Expected> longValueChainCut(DamagedCopy& copy) {
    const ChainedRemark chain = chainedRemark();
    // Zeroes the first four bytes of the chain's first segment row, cutting the chain. The finding
    // must name the row that holds the remark, not the segment.
    copy.putU32(chain.firstSegment.page, layout().rowStart(chain.firstSegment), 0);
    return {
        {"kvotable", chain.row.page, chain.row.row, "column remark: its long value chain ends"}};
}

std::vector<Expected> badVariableOffset(DamagedCopy& copy) {
    const jet4::TableDefinition table = layout().table(u"kvotable");
    const jet4::ColumnDefinition& name = table.columns[layout().column(table, u"name")];
    const jet4::PageNumber page = layout().dataPages(table).at(0);
    const jet4::DataPage data = jet4::DataPage::read(layout().file(), page);
    std::size_t row = 0;
    // Moves past every slot that is not a plain row, so the offsets below are read from an
    // ordinary row.
    while (!data.slot(row).isPlain()) {
        ++row;
    }
    const jet4::RowSlot slot = data.slot(row);
    const jet4::ByteView bytes = data.rowBytes(slot);
    // The null mask fills the last (columnCount + 7) / 8 bytes of the row, with columnCount taken
    // from the row's first u16. With 10 columns the mask is 2 bytes long and starts 2 bytes before
    // the end.
    const std::size_t maskStart = bytes.size() - (bytes.u16(0) + 7) / 8;
    // The variable-column offsets are u16s stored downward below the mask, 4 bytes beneath it. The
    // name column's entry is set to 0xFFF0, beyond the data area of any row. For example, with the
    // mask at byte 100 and variableSlot 1, the entry at byte 94 is overwritten.
    copy.putU16(page, slot.start + maskStart - 4 - 2 * name.variableSlot, 0xFFF0);
    return {{"kvotable", page, int(row), "outside the row's data area"}};
}

std::vector<Expected> longValuePageInTwoColumns(DamagedCopy& copy) {
    const jet4::TableDefinition table = layout().table(u"kvotable");
    const ChainedRemark chain = chainedRemark();
    // Sets the bit for the remark chain's first page in the photo column's long-value map as well,
    // so two columns claim the same page.
    for (const jet4::LongValueColumnMaps& maps : table.longValueMaps) {
        if (table.columns[layout().column(table, u"photo")].number == maps.columnNumber) {
            layout().putMapBit(copy, maps.ownedPages, chain.firstSegment.page, true);
        }
    }
    return {
        {"kvotable", chain.firstSegment.page, -1, "claimed twice: as long-value page of column"}};
}

std::vector<Expected> indexPageMissingFromItsMap(DamagedCopy& copy) {
    const jet4::TableDefinition table = layout().table(u"kvotable");
    const jet4::RealIndex& index = layout().index(table, u"idnum");
    // Clears the root page's bit in idnum's own usage map, so the tree reaches a page that its map
    // leaves out.
    layout().putMapBit(copy, index.usageMap, index.rootPage, false);
    return {{"kvotable", index.rootPage, -1,
             "index idnum: the page is part of the index tree but "
             "its page map does not list it"}};
}

// Damage that stops one table's check must not stop the others'.
std::vector<Expected> unreadableDefinitionThenNextTable(DamagedCopy& copy) {
    const jet4::TableDefinition table = layout().table(u"kvotable");
    // Overwrites the first byte of kvotable's definition page so that the definition cannot be
    // read. readingdate's row count is damaged in the same copy and must still be reported, which
    // proves the check went on to the next table.
    copy.putU8(table.firstPage, 0, 0x01);
    return {{"kvotable", table.firstPage, -1, ""}, rowCountOffByOne(copy).front()};
}

// Every index of the table given the primary key's tree: each must not walk
// it again and report its every entry once more.
std::vector<Expected> indexesShareOneTree(DamagedCopy& copy) {
    const jet4::TableDefinition table = layout().table(u"kvotable");
    const jet4::PageNumber root = layout().index(table, u"PrimaryKey").rootPage;
    // Writes the primary key's root page into every real index at definitionOffset plus
    // kRootInDefinition, so that all real indexes share one tree. Only one finding, naming idnum,
    // is required, and no repeat of every entry.
    constexpr std::size_t kRootInDefinition = 38;
    for (const jet4::RealIndex& index : table.realIndexes) {
        copy.putU32(table.firstPage, index.definitionOffset + kRootInDefinition, root);
    }
    return {{"kvotable", root, -1,
             "index idnum, page " + std::to_string(root) +
                 ": the tree reaches a page that is not its own"}};
}

// readingdate's catalog row given kvotable's Id (its definition page): the
// definition is checked once, not once per listing.
std::vector<Expected> tableListedTwice(DamagedCopy& copy) {
    // The catalog's own definition is read from its fixed page rather than through a catalog
    // entry.
    const jet4::TableDefinition catalog =
        jet4::readTableDefinition(layout().file(), jet4::kCatalogPage, "MSysObjects");
    const std::size_t name = layout().column(catalog, u"Name");
    const std::size_t id = layout().column(catalog, u"Id");
    const jet4::PageNumber kvotable = layout().table(u"kvotable").firstPage;
    jet4::scanTable(layout().file(), catalog, [&](const jet4::ScannedRow& row) {
        const auto fields = jet4::crackRow(catalog, row.bytes);
        if (fields[name].present &&
            jet4::decodeJetText(fields[name].bytes.bytes()) == u"readingdate") {
            const std::size_t start = layout().rowStart(row.stored);
            // Gives the Id field's offset inside the row bytes; adding it to the row's start gives
            // the field's place on the page.
            const auto offset = fields[id].bytes.bytes().data() - row.bytes.bytes().data();
            copy.putU32(row.stored.page, start + std::size_t(offset), kvotable);
        }
    });
    return {{"readingdate", kvotable, -1,
             "the catalog lists this table definition already as table kvotable"}};
}

std::vector<Expected> unreadableCatalog(DamagedCopy& copy) {
    // Changes the first byte of page 2, the page that the expected finding gives for MSysObjects.
    copy.putU8(2, 0, 0x04);
    return {{"MSysObjects", 2, -1, "the catalog cannot be read"}};
}

// overflowTestV2000: Table1's rows 2 and 4 of page 27 were moved, to page 28
// row 0 and page 31 row 0.
constexpr char kOverflow[] = "jackcess-overflowTestV2000.mdb";

// Opens the pristine overflow fixture on each call and returns the slot's start on the given page.
std::size_t overflowRowStart(jet4::PageNumber page, std::size_t row) {
    const jet4::PageFile file(jet4_test::fixturePath(kOverflow));
    return jet4::DataPage::read(file, page).slot(row).start;
}

std::vector<Expected> overflowPointerToAnotherPointer(DamagedCopy& copy) {
    // Points row 2 at row 4 of page 27. Row 4 is itself an overflow pointer, as the comment above
    // the fixture name says.
    copy.putU32(27, overflowRowStart(27, 2), jet4::RowPointer{27, 4}.raw());
    return {{"Table1", 27, 2, "leads to row 4 of page 27, another overflow pointer"}};
}

std::vector<Expected> twoOverflowPointersToOneRow(DamagedCopy& copy) {
    // Row 4 now leads to page 28 row 0, where row 2's pointer already leads.
    copy.putU32(27, overflowRowStart(27, 4), jet4::RowPointer{28, 0}.raw());
    return {{"Table1", 27, 4, "where another row's pointer leads too"}};
}

// Every row of the chain but the last is a pointer to a pointer.
std::vector<Expected> overflowChainOf128Pages(DamagedCopy& copy) {
    // appendOverflowChain adds 128 pages of chained pointers, and the first finding sits at row 0
    // of the first added page, which leads to row 1 of that same page.
    const jet4::PageNumber first = jet4_test::appendOverflowChain(copy, kOverflow, u"Table1", 128);
    return {{"Table1", first, 0, "leads to row 1 of page " + std::to_string(first)}};
}

// kvodl_small: blacklist's first real index (root page 26) given a tree of
// leaves that each decode to 1.6 MB.
constexpr char kBlacklist[] = "kvodl_small.mdb";

std::vector<Expected> indexPrefixBomb(DamagedCopy& copy) {
    // The expected finding is placed on root page 26, the index named in the comment above
    // kBlacklist, and reports that the decoded entries pass 1048576 bytes.
    const jet4::PageNumber first =
        jet4_test::appendIndexPrefixBomb(copy, kBlacklist, u"blacklist", 0, 16, 1808);
    return {{"blacklist", 26, -1,
             "index page " + std::to_string(first) +
                 ": its 1806-byte shared prefix makes its entries longer than 1048576 bytes"}};
}

// The name generator returns the label, so labels must be unique valid test names.
INSTANTIATE_TEST_SUITE_P(Index, DamageTest,
                         testing::Values(DamageCase{"PrefixBomb", indexPrefixBomb, kBlacklist}),
                         [](const testing::TestParamInfo<DamageCase>& info) {
                             return info.param.label;
                         });

INSTANTIATE_TEST_SUITE_P(
    Overflow, DamageTest,
    testing::Values(DamageCase{"PointerToAnotherPointer", overflowPointerToAnotherPointer,
                               kOverflow},
                    DamageCase{"TwoPointersToOneRow", twoOverflowPointersToOneRow, kOverflow},
                    DamageCase{"ChainOf128Pages", overflowChainOf128Pages, kOverflow}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.label; });

INSTANTIATE_TEST_SUITE_P(
    KvoSmall, DamageTest,
    testing::Values(DamageCase{"IndexEntryRemoved", removeIndexEntry},
                    DamageCase{"IndexEntryPointsElsewhere", redirectIndexEntry},
                    DamageCase{"RowCountOffByOne", rowCountOffByOne},
                    DamageCase{"OwnedPageMarkedFree", ownedPageMarkedFree},
                    DamageCase{"DataPageOwnerChanged", dataPageOwnerChanged},
                    DamageCase{"LongValueChainCut", longValueChainCut},
                    DamageCase{"BadVariableOffset", badVariableOffset},
                    DamageCase{"LongValuePageInTwoColumns", longValuePageInTwoColumns},
                    DamageCase{"IndexPageMissingFromItsMap", indexPageMissingFromItsMap},
                    DamageCase{"UnreadableDefinitionThenNextTable",
                               unreadableDefinitionThenNextTable},
                    DamageCase{"UnreadableCatalog", unreadableCatalog},
                    DamageCase{"IndexesShareOneTree", indexesShareOneTree},
                    DamageCase{"TableListedTwice", tableListedTwice}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.label; });

} // namespace

namespace {

// A fault repeated for every row of a 128-page chain of overflow pointers:
// the first findings of its kind are kept whole, the others counted, and
// other kinds (here the row count) are kept all the same.
TEST(FindingBoundTest, KeepsTheFirstOfEachKindAndCountsTheRest) {
    DamagedCopy copy(kOverflow);
    const jet4::PageNumber first = jet4_test::appendOverflowChain(copy, kOverflow, u"Table1", 128);
    const jet4::PageFile file(copy.write());
    const std::vector<jet4::Finding> findings = jet4::checkDatabase(file);

    // 255 slots on each page, the last one the data: all pointers but the
    // last lead to another pointer.
    constexpr std::size_t kChained = 128 * 255 - 2;
    // Collects the chained-pointer findings by their text. Exactly kFindingsKeptPerKind of them
    // may survive.
    std::vector<const jet4::Finding*> chained;
    for (const jet4::Finding& finding : findings) {
        if (finding.what.find("another overflow pointer") != std::string::npos) {
            chained.push_back(&finding);
        }
    }
    ASSERT_EQ(chained.size(), jet4::kFindingsKeptPerKind);
    EXPECT_EQ(chained.front()->page, first);
    EXPECT_EQ(chained.front()->row, 0);
    for (const jet4::Finding* finding : chained) {
        // Only the last kept finding carries the count of the dropped ones, which is kChained
        // minus the number kept; every other kept finding carries 0. Here kChained is 128 * 255 -
        // 2 = 32638.
        EXPECT_EQ(finding->moreOfThisKind,
                  finding == chained.back() ? kChained - jet4::kFindingsKeptPerKind : 0);
    }
    // The row-count finding is a different kind, so the bound on chained findings must not drop
    // it.
    EXPECT_TRUE(std::any_of(findings.begin(), findings.end(), [](const jet4::Finding& f) {
        return f.what.find("live rows") != std::string::npos;
    })) << describeAll(findings);
    // countFindings includes the counted ones, so the total is at least every chained pointer plus
    // the row-count finding.
    EXPECT_GE(jet4::countFindings(findings), kChained + 1);
}

} // namespace
