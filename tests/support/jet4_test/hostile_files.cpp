/*
 * Builds hostile databases by appending crafted pages to a fixture copy. One builder makes a long
 * chain of overflow pointer rows that ends at a copy of one real row. Another makes an index tree
 * whose leaves repeat one long key, so its node pages share very long prefixes. Each builder reads
 * the pristine fixture to find the table and its maps, hands out page numbers past the fixture's
 * end, and writes the pages with the format's encoders. It then marks the new pages in the owning
 * table's or index's usage map and clears them from the global free map; putMapBits changes only
 * pages that a map's window covers.
 */
#include "jet4_test/hostile_files.h"

#include "format/data_page.h"
#include "format/data_page_layout.h"
#include "format/index_page.h"
#include "format/usage_map_layout.h"
#include "jet4/byte_view.h"
#include "jet4/catalog.h"
#include "jet4/page_file.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4/usage_map.h"
#include "jet4_test/crafted_fixtures.h"
#include "jet4_test/fixture_folder.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace jet4_test {
namespace {

namespace datapage = jet4::datapage;
constexpr jet4::RowPointer kGlobalMap = jet4::usagemap::kGlobalMap;
constexpr std::uint16_t kOverflowPointer = datapage::kOverflowPointer;
constexpr std::uint16_t kOverflowTarget = datapage::kOverflowTarget;

// A data page of `owner` holding `rows` (row 0 first) with their flags.
struct PageRow {
    std::vector<std::uint8_t> bytes;
    // These bits are ORed into the slot value together with the row's start offset.
    std::uint16_t flags = 0;
};
// Rows are packed downward from the page end in order, so row 0 sits highest, and each slot stores
// its row's start offset. The function throws once a row would reach into the area reserved for
// the slot table of rows.size() slots. The free-space field gets the gap left between that area
// and the lowest row; with no rows, this is the whole area past rowAreaStart(0).
jet4::PageBuffer dataPage(jet4::PageNumber owner, const std::vector<PageRow>& rows) {
    jet4::PageBuffer page{};
    page[datapage::kPageType] = static_cast<std::uint8_t>(jet4::PageType::Data);
    page[datapage::kPageType + 1] = 0x01;
    jet4::putU32(page, datapage::kOwner, owner);
    jet4::putU16(page, datapage::kRowCount, static_cast<std::uint16_t>(rows.size()));
    std::size_t end = jet4::kPageSize;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::size_t start = end - rows[r].bytes.size();
        if (start < datapage::rowAreaStart(rows.size())) {
            throw std::length_error("the rows do not fit on one data page");
        }
        std::copy(rows[r].bytes.begin(), rows[r].bytes.end(), page.begin() + std::ptrdiff_t(start));
        jet4::putU16(page, datapage::rowSlotOffset(r),
                     static_cast<std::uint16_t>(start | rows[r].flags));
        end = start;
    }
    jet4::putU16(page, datapage::kFreeSpace,
                 static_cast<std::uint16_t>(end - datapage::rowAreaStart(rows.size())));
    return page;
}

// An overflow pointer row is nothing but the target's raw 4-byte RowPointer.
std::vector<std::uint8_t> pointerRow(jet4::RowPointer to) {
    std::vector<std::uint8_t> bytes(4);
    jet4::putU32(bytes, 0, to.raw());
    return bytes;
}

// Finds the table's definition page through the catalog and reads the definition from that page.
jet4::TableDefinition tableOf(const jet4::PageFile& file, const std::u16string& name) {
    const jet4::TableEntry entry = jet4::requireTable(file, name);
    return jet4::readTableDefinition(file, entry.definitionPage, jet4::toUtf8(name));
}

// The bytes of the first plain row on the table's data pages.
std::vector<std::uint8_t> firstRow(const jet4::PageFile& file, const jet4::TableDefinition& table) {
    // Walks the owned pages in the map's order and returns the first slot that isPlain() accepts.
    // The bytes are copied out, so they outlive the page object.
    for (const jet4::PageNumber number :
         jet4::readUsageMap(file, table.ownedPages, table.name).pages) {
        const jet4::DataPage page = jet4::DataPage::read(file, number);
        for (std::size_t row = 0; row < page.rowCount(); ++row) {
            if (page.slot(row).isPlain()) {
                const auto bytes = page.rowBytes(row).bytes();
                return {bytes.begin(), bytes.end()};
            }
        }
    }
    throw std::runtime_error("table " + table.name + " has no plain row to copy");
}

} // namespace

void putMapBits(DamagedCopy& copy, const std::string& fixture, jet4::RowPointer location,
                const std::vector<jet4::PageNumber>& pages, bool set) {
    // The pristine fixture is opened only to learn which pages the map's window covers; for
    // kGlobalMap this is the global free map.
    const jet4::PageFile file(fixturePath(fixture));
    const jet4::UsageMap map = location == kGlobalMap
                                   ? jet4::readGlobalUsageMap(file).free
                                   : jet4::readUsageMap(file, location, "the map to change");
    for (const jet4::PageNumber page : pages) {
        // A page outside the window is skipped quietly rather than treated as an error.
        if (map.covers(page)) {
            putMapBit(copy, file, location, page, set);
        }
    }
}

void putMapBit(DamagedCopy& copy, const std::string& fixture, jet4::RowPointer location,
               jet4::PageNumber page, bool set) {
    putMapBits(copy, fixture, location, {page}, set);
}

jet4::PageNumber appendOverflowChain(DamagedCopy& copy, const std::string& fixture,
                                     const std::u16string& table, std::size_t pages) {
    const jet4::PageFile file(fixturePath(fixture));
    const jet4::TableDefinition definition = tableOf(file, table);
    // The copy's length is then set outright from the fixture's page count, so pages that were
    // appended to the copy earlier would be cut off.
    const jet4::PageNumber first = file.pageCount();
    copy.bytes().resize((first + pages) * jet4::kPageSize);
    const std::vector<std::uint8_t> data = firstRow(file, definition);
    // The moved data needs room on the last page besides its pointers.
    const std::size_t perPage = std::min<std::size_t>(
        jet4::datapage::kMaxRows,
        (jet4::kPageSize - jet4::datapage::kRowTable - data.size()) / (2 + 4));
    std::vector<jet4::PageNumber> added;
    for (std::size_t k = 0; k < pages; ++k) {
        const jet4::PageNumber number = first + static_cast<jet4::PageNumber>(k);
        std::vector<PageRow> rows;
        // Each row except the last on a page points at the next slot on the same page. The last
        // row on a page points at row 0 of the next page, and the final row of the chain holds the
        // copied data, flagged as the overflow target. With perPage 3 and pages 2, the chain runs
        // (p,0)→(p,1)→(p,2)→(p+1,0)→(p+1,1)→(p+1,2), which holds the data.
        for (std::size_t r = 0; r < perPage; ++r) {
            const bool lastOnPage = r + 1 == perPage;
            if (lastOnPage && k + 1 == pages) {
                rows.push_back({data, kOverflowTarget});
                break;
            }
            const jet4::RowPointer next =
                lastOnPage ? jet4::RowPointer{number + 1, 0}
                           : jet4::RowPointer{number, static_cast<std::uint8_t>(r + 1)};
            rows.push_back({pointerRow(next), kOverflowPointer});
        }
        // The owner field of each new page is set to definition.firstPage.
        copy.putPage(number, dataPage(definition.firstPage, rows));
        added.push_back(number);
    }
    // The new pages join the table's owned map and are cleared in the global free map, so a reader
    // sees them as the table's and as in use.
    putMapBits(copy, fixture, definition.ownedPages, added, true);
    putMapBits(copy, fixture, kGlobalMap, added, false);
    // The chain starts at row 0 of this page.
    return first;
}

namespace {

// Index entries of one level with the pages they live on, packed into node
// pages left to right as Jet would: each page takes entries while they fit
// with the prefix they share; the right-most child of the level is the
// tail of its last page.
struct Child {
    // The page where the child's subtree is written.
    jet4::PageNumber page = 0;
    // The child's highest entry, which the parent level uses to route to it.
    jet4::IndexEntry last;
};

class TreeAppender {
public:
    // next is the first page number to hand out; the callers pass the fixture's page count.
    TreeAppender(DamagedCopy& copy, jet4::PageNumber owner, jet4::PageNumber next)
        : copy_(copy), owner_(owner), next_(next) {}

    jet4::PageNumber allocate() {
        // Pages are handed out consecutively, and the copy grows to hold each one; pages_ records
        // them for the usage-map updates.
        copy_.bytes().resize(std::size_t(next_ + 1) * jet4::kPageSize);
        pages_.push_back(next_);
        return next_++;
    }
    const std::vector<jet4::PageNumber>& pages() const { return pages_; }

    // When the entries fit with no prefix, none is stored; otherwise their shared prefix length is
    // stored so that the entries take less room.
    void put(jet4::PageNumber number, jet4::IndexPage page) {
        page.owner = owner_;
        const bool leaf = page.isLeaf();
        page.prefixLength = static_cast<std::uint16_t>(
            jet4::storedEntryBytes(page.entries, leaf, 0) <= jet4::indexpage::kEntryAreaSize
                ? 0
                : jet4::sharedPrefixLength(page.entries, leaf));
        copy_.putPage(number, jet4::encodeIndexPage(page));
    }

    // Node levels over `children` until one page is left, written at `root`.
    void buildNodes(std::vector<Child> children, jet4::PageNumber root) {
        // Each pass builds one level. Every child but the last becomes an entry, and the last
        // child becomes the tail of that level's last page.
        while (children.size() > 1) {
            std::vector<std::vector<jet4::IndexEntry>> pages(1);
            for (std::size_t i = 0; i + 1 < children.size(); ++i) {
                std::vector<jet4::IndexEntry>& page = pages.back();
                page.push_back({children[i].last.key, children[i].last.row, children[i].page});
                // The entries sort, so the first and the last share what all do.
                const std::vector<jet4::IndexEntry> ends{page.front(), page.back()};
                const std::size_t prefix = jet4::sharedPrefixLength(ends, false);
                // When the newest entry pushes the page past the entry area, that entry starts a
                // new page. The first entry always stays, so no page is left empty.
                if (page.size() > 1 &&
                    jet4::storedEntryBytes(page, false, prefix) > jet4::indexpage::kEntryAreaSize) {
                    jet4::IndexEntry moved = std::move(page.back());
                    page.pop_back();
                    pages.push_back({std::move(moved)});
                }
            }
            std::vector<jet4::PageNumber> numbers;
            for (std::size_t i = 0; i < pages.size(); ++i) {
                // A level that fits on one page is written at the existing root number; a level of
                // several pages gets all new pages.
                numbers.push_back(pages.size() == 1 ? root : allocate());
            }
            std::vector<Child> parents;
            for (std::size_t i = 0; i < pages.size(); ++i) {
                const bool last = i + 1 == pages.size();
                jet4::IndexPage page;
                page.kind = jet4::IndexPageKind::Node;
                page.prev = i == 0 ? 0 : numbers[i - 1];
                page.next = last ? 0 : numbers[i + 1];
                page.tail = last ? children.back().page : 0;
                page.entries = pages[i];
                put(numbers[i], page);
                // A parent entry for a page that is not last is its last entry with the child
                // pointer left 0; the next pass fills that pointer in from the page number. The
                // last page is represented by the last child's entry, because that page ends in
                // the tail.
                parents.push_back({numbers[i], last ? children.back().last
                                                    : jet4::IndexEntry{pages[i].back().key,
                                                                       pages[i].back().row, 0}});
            }
            // When only one child is passed in, the loop never runs and the root page is left
            // untouched; the prefix bomb always passes at least two.
            children = std::move(parents);
        }
    }

private:
    DamagedCopy& copy_;
    jet4::PageNumber owner_;
    jet4::PageNumber next_;
    std::vector<jet4::PageNumber> pages_;
};

} // namespace

jet4::PageNumber appendIndexPrefixBomb(DamagedCopy& copy, const std::string& fixture,
                                       const std::u16string& table, std::size_t index,
                                       std::size_t leaves, std::size_t entryBytes) {
    const jet4::PageFile file(fixturePath(fixture));
    const jet4::TableDefinition definition = tableOf(file, table);
    const jet4::RealIndex& real = definition.realIndexes.at(index);
    // Allocation starts right after the fixture's last page, so the six row pages come first.
    TreeAppender tree(copy, definition.firstPage, file.pageCount());
    // Entry j points at row j % 256 of page j / 256 of these.
    constexpr std::size_t kRowPages = 6;
    std::vector<jet4::PageNumber> rowPages;
    for (std::size_t i = 0; i < kRowPages; ++i) {
        const jet4::PageNumber page = tree.allocate();
        copy.putPage(page, dataPage(definition.firstPage, {}));
        rowPages.push_back(page);
    }
    // The empty row pages join the table's owned map, so the entries below point at pages the
    // table owns.
    putMapBits(copy, fixture, definition.ownedPages, rowPages, true);
    // This keeps the row pages from crossing a multiple of 256; for example, a first row page of
    // 0x1FC gives 0xFC + 6 = 258 > 256, which throws.
    if ((rowPages.front() & 0xFF) + kRowPages > 0x100) {
        throw std::invalid_argument("the row pages would not share their high bytes");
    }

    if (leaves < 2 || entryBytes < 8 || entryBytes > jet4::indexpage::kEntryAreaSize) {
        throw std::invalid_argument(
            "a prefix bomb needs two leaves and entries of 8 to 3616 bytes");
    }
    // Leaf k repeats one key, which ends in k so that the leaves sort in
    // order and the nodes above share all of it but those bytes.
    constexpr std::size_t kPointer = 4;
    // Each entry after the first keeps only its 2 unshared bytes, so a leaf holds one full entry
    // plus as many 2-byte tails as fit. rowOf throws via at() once j reaches 6 * 256, so perLeaf
    // must stay below 1536.
    const std::size_t perLeaf = 1 + (jet4::indexpage::kEntryAreaSize - entryBytes) / 2;
    auto rowOf = [&](std::size_t j) {
        return jet4::RowPointer{rowPages.at(j >> 8), static_cast<std::uint8_t>(j & 0xFF)};
    };
    std::vector<Child> children;
    for (std::size_t k = 0; k < leaves; ++k) {
        // The key has a fixed first byte and a fixed fill, and ends in the low 16 bits of k, high
        // byte first. This makes the leaf keys ascend with k for k below 65536.
        std::vector<std::uint8_t> key(entryBytes - kPointer, 0x55);
        key.front() = 0x7F;
        key[key.size() - 2] = static_cast<std::uint8_t>(k >> 8);
        key.back() = static_cast<std::uint8_t>(k);
        // The leaf's last entry, with row perLeaf - 1, is the entry its parent routes by.
        children.push_back({tree.allocate(), {std::move(key), rowOf(perLeaf - 1), 0}});
    }
    // Leaves are linked once every number is known.
    for (std::size_t k = 0; k < leaves; ++k) {
        jet4::IndexPage leaf;
        leaf.kind = jet4::IndexPageKind::Leaf;
        leaf.prev = k == 0 ? 0 : children[k - 1].page;
        leaf.next = k + 1 == leaves ? 0 : children[k + 1].page;
        for (std::size_t j = 0; j < perLeaf; ++j) {
            // Every entry carries the same key and rows run 0 to perLeaf - 1, so the entries sort
            // by row pointer.
            leaf.entries.push_back({children[k].last.key, rowOf(j), 0});
        }
        // Everything but the row pointer's last two bytes is shared.
        leaf.owner = definition.firstPage;
        leaf.prefixLength = static_cast<std::uint16_t>(entryBytes - 2);
        // This bypasses put(), so the prefix set above is written as it stands instead of being
        // recomputed.
        copy.putPage(children[k].page, jet4::encodeIndexPage(leaf));
    }
    // The node levels end at the index's existing root page, which is overwritten in place.
    tree.buildNodes(children, real.rootPage);
    std::vector<jet4::PageNumber> indexPages;
    // tree.pages() also holds the row pages; only the index pages go into the index's usage map,
    // while all the new pages leave the global free map.
    std::copy_if(tree.pages().begin(), tree.pages().end(), std::back_inserter(indexPages),
                 [&](jet4::PageNumber page) {
                     return std::find(rowPages.begin(), rowPages.end(), page) == rowPages.end();
                 });
    putMapBits(copy, fixture, real.usageMap, indexPages, true);
    putMapBits(copy, fixture, kGlobalMap, tree.pages(), false);
    // Returns the first leaf, the page of the smallest key.
    return children.front().page;
}

} // namespace jet4_test
