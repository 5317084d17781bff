/*
 * Deletes a set of rows, given as raw row pointers, from one table by writing into a PageOverlay.
 * RowRemoval::run erases each row slot, together with a moved row's target and the rows holding
 * its long values. It then rebuilds every real index without the removed rows on the pages that
 * index already had, updates the row count and index statistics, and zeroes and frees the index
 * pages left over. Every page touched first passes through note, which records why and checks that
 * the table owns it. At the end, all pages written since the overlay mark are checked against
 * those reasons.
 */
#include "db/row_removal.h"

#include "db/index_tree.h"
#include "db/index_writer.h"
#include "db/table_edit.h"
#include "db/table_ownership.h"
#include "db/table_scan.h"
#include "db/usage_map_editor.h"
#include "format/data_page.h"
#include "format/data_page_layout.h"
#include "format/long_value.h"
#include "format/row_reader.h"
#include "jet4/errors.h"
#include "jet4/usage_map.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace jet4 {
namespace {

// For messages: row 3 on page 120 reads "row 3 of page 120".
std::string rowText(RowPointer at) {
    return "row " + std::to_string(at.row) + " of page " + std::to_string(at.page);
}

class RowRemoval {
public:
    RowRemoval(const PageFile& file, const TableDefinition& table,
               const std::set<std::uint32_t>& rows, const PageLedger& ledger, PageOverlay& overlay)
        : file_(file), table_(table), rows_(rows), overlay_(overlay), ledger_(ledger),
          ownership_(ledger, table.name) {}

    // Order matters: owners and the global map are checked before anything is written, the mark is
    // taken before the first write so the closing check sees every page, and live rows are counted
    // from file_ before any slot is flagged.
    std::uint32_t run() {
        ownership_.requireEveryOwnerKnown();
        // Refuses a global map that cannot take the pages this frees.
        (void)writableGlobalMap(file_, ledger_, table_.name);
        const std::size_t mark = overlay_.mark();
        std::uint32_t liveRows = 0;
        scanTable(file_, table_, [&](const ScannedRow&) { ++liveRows; });

        std::uint32_t removed = 0;
        // rows_ is a set, so each pointer is removed once and removed counts distinct pointers.
        for (const std::uint32_t raw : rows_) {
            removeRow(RowPointer::fromRaw(raw));
            ++removed;
        }
        for (std::size_t real = 0; real < table_.realIndexes.size(); ++real) {
            rebuildIndex(real);
        }
        // Clamped at zero: removing 7 rows from a table scanned with 5 live rows writes 0.
        putDefinitionU32(overlay_, table_, tdef::kRowCount,
                         liveRows > removed ? liveRows - removed : 0);

        // freed_ is ordered, so pages are zeroed and released in ascending order; only pages that
        // indexes gave up are freed, while data pages keep their deleted slots.
        const std::vector<PageNumber> freed(freed_.begin(), freed_.end());
        const PageBuffer zero{};
        for (const PageNumber page : freed) {
            overlay_.write(page, zero);
        }
        markPagesFree(overlay_, freed);
        ownership_.requireOwnChanges(overlay_.writtenSince(mark), why_);
        return removed;
    }

private:
    // The row where an index entry points, with its moved data and its long
    // values.
    void removeRow(RowPointer id) {
        // Read from file_, so the slot and any moved pointer are those from before this edit;
        // erase reads the overlay, so several erasures on one page accumulate.
        const DataPage page = DataPage::read(file_, id.page);
        if (page.owner() != table_.firstPage) {
            throw CorruptDatabase("the rows of " + table_.name + " cannot be deleted: " +
                                  rowText(id) + ", which its indexes list, is not one of its " +
                                  "rows; the database is damaged, and nothing was changed");
        }
        const RowSlot slot = page.slot(id.row);
        if (slot.isPlain()) {
            removeLongValues(page.rowBytes(slot));
        } else if (slot.isOverflowPointer()) {
            const RowPointer moved =
                RowPointer::fromRaw(page.rowBytes(slot).u32(datapage::kMovedRowPointer));
            const DataPage target = DataPage::read(file_, moved.page);
            const RowSlot data = target.slot(moved.row);
            if (target.owner() != table_.firstPage || !data.isOverflowTarget()) {
                throw CorruptDatabase("the rows of " + table_.name + " cannot be deleted: " +
                                      rowText(id) + " was moved to " + rowText(moved) +
                                      ", which holds no moved row of it; the database is " +
                                      "damaged, and nothing was changed");
            }
            removeLongValues(target.rowBytes(data));
            // The target is erased before the pointer row, each after the rows of its long values.
            erase(moved, "holding the moved data of a deleted row");
        } else {
            throw CorruptDatabase("the rows of " + table_.name + " cannot be deleted: " +
                                  rowText(id) + ", which its indexes list, is not a live row; " +
                                  "the database is damaged, and nothing was changed");
        }
        erase(id, "holding a deleted row");
    }

    void removeLongValues(const ByteView& row) {
        const std::vector<RowField> fields = crackRow(table_, row);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // Only long-value columns present in the row have data elsewhere; every row that
            // longValueRows lists for the value is erased.
            if (table_.columns[i].isLongValue() && fields[i].present) {
                for (const RowPointer at : longValueRows(file_, fields[i].bytes)) {
                    erase(at, "holding a long value of a deleted row");
                }
            }
        }
    }

    // The slot keeps its place and length, so no other row moves and the
    // page's free space stays what it says; only its flags say deleted, and
    // its bytes are gone.
    void erase(RowPointer at, const std::string& why) {
        // note comes first, so ownership is checked before the page is written.
        note(at.page, why);
        PageBuffer bytes = overlay_.read(at.page);
        const RowSlot slot = DataPage(at.page, bytes).slot(at.row);
        const std::size_t entry = datapage::rowSlotOffset(at.row);
        // The slot entry is rewritten low byte first, with the deleted flag added to its existing
        // bits.
        const auto flagged = static_cast<std::uint16_t>(slot.raw | datapage::kDeleted);
        bytes[entry] = static_cast<std::uint8_t>(flagged);
        bytes[entry + 1] = static_cast<std::uint8_t>(flagged >> 8);
        // Taking the max keeps the range empty when end lies before start.
        std::fill(bytes.begin() + std::ptrdiff_t(slot.start),
                  bytes.begin() + std::ptrdiff_t(std::max(slot.start, slot.end)), 0);
        overlay_.write(at.page, bytes);
    }

    // The index without the removed rows' entries, written on the pages it
    // had; pages it no longer needs are released.
    void rebuildIndex(std::size_t real) {
        const RealIndex& index = table_.realIndexes[real];
        const std::string name = "index " + std::to_string(real) + " of " + table_.name;
        // The tree is read from file_, so it is the index as it stood before this edit.
        IndexTree tree = readIndexTree([&](PageNumber page) { return file_.read(page); },
                                       index.rootPage, table_.firstPage, name);
        std::vector<PageNumber> pages = tree.nodePages;
        for (const IndexLeaf& leaf : tree.leaves) {
            pages.push_back(leaf.page);
        }
        // The root is left out because it stays in place; the rest are sorted so reuse hands out
        // the lowest pages first.
        std::erase(pages, index.rootPage);
        std::sort(pages.begin(), pages.end());

        std::vector<IndexEntry> entries = std::move(tree).entries();
        const std::size_t before = entries.size();
        std::erase_if(entries,
                      [&](const IndexEntry& entry) { return rows_.contains(entry.row.raw()); });
        // No removed row appears in this index, so nothing of it is written and its statistics
        // stay as they are.
        if (entries.size() == before) {
            return;
        }
        std::size_t used = 0;
        // Hands out only the index's own former pages; if the rebuilt tree needs more pages than
        // the old one, the removal fails rather than take pages from elsewhere.
        const IndexPageAllocator allocate = [&]() -> PageNumber {
            if (used == pages.size()) {
                throw Jet4Error("the rows of " + table_.name + " cannot be deleted: " + name +
                                " would need more pages than it has; compact the database "
                                "first. Nothing was changed");
            }
            return pages[used++];
        };
        note(index.rootPage, "the root page of " + name);
        for (EncodedIndexPage& page :
             encodeIndex(entries, index.rootPage, table_.firstPage, allocate, name)) {
            note(page.page, "a page of " + name);
            overlay_.write(page.page, page.bytes);
        }
        // Pages past the last one handed out are no longer part of the index; run zeroes and frees
        // them.
        for (std::size_t i = used; i < pages.size(); ++i) {
            note(pages[i], "a page of " + name);
            freed_.insert(pages[i]);
        }

        // The usage map drops every freed page, including those other indexes gave up, and lists
        // the root and the reused pages, sorted without duplicates.
        std::vector<PageNumber> listed = readUsageMap(file_, index.usageMap, name).pages;
        std::erase_if(listed, [&](PageNumber page) { return freed_.contains(page); });
        listed.push_back(index.rootPage);
        listed.insert(listed.end(), pages.begin(), pages.begin() + std::ptrdiff_t(used));
        std::sort(listed.begin(), listed.end());
        listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
        rewriteUsageMap(overlay_, index.usageMap, listed, name);

        // Entries stay in index order, so equal keys are adjacent; keys A, A, B count 2.
        std::uint32_t distinct = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            distinct += i == 0 || entries[i].key != entries[i - 1].key ? 1 : 0;
        }
        putDefinitionU32(overlay_, table_, index.statisticsOffset + tdef::statistics::kDistinctKeys,
                         distinct);
        // Access keeps an entry count there; other writers leave 0.
        if (index.entryCount != 0) {
            putDefinitionU32(overlay_, table_,
                             index.statisticsOffset + tdef::statistics::kEntryCount,
                             static_cast<std::uint32_t>(entries.size()));
        }
    }

    // try_emplace keeps the first reason given for a page, and that reason is what requireOwn and
    // requireOwnChanges report.
    void note(PageNumber page, const std::string& why) {
        why_.try_emplace(page, why);
        ownership_.requireOwn(page, why_.at(page));
    }

    const PageFile& file_;
    const TableDefinition& table_;
    const std::set<std::uint32_t>& rows_;
    PageOverlay& overlay_;
    const PageLedger& ledger_;
    TableOwnership ownership_;
    // Pages the rebuilt indexes gave up; run zeroes them and marks them free at the end.
    std::set<PageNumber> freed_;
    std::map<PageNumber, std::string> why_; // how the edit came to the pages it changes
};

} // namespace

// Each call runs one RowRemoval; the rows, ledger and overlay are only borrowed for it.
std::uint32_t removeRows(const PageFile& file, const TableDefinition& table,
                         const std::set<std::uint32_t>& rows, const PageLedger& ledger,
                         PageOverlay& overlay) {
    return RowRemoval(file, table, rows, ledger, overlay).run();
}

} // namespace jet4
