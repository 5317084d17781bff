#include "db/table_clearing.h"

#include "db/index_writer.h"
#include "db/table_edit.h"
#include "db/table_ownership.h"
#include "db/usage_map_editor.h"
#include "format/data_page.h"
#include "format/data_page_layout.h"
#include "format/index_page_layout.h"
#include "format/long_value.h"
#include "format/row_reader.h"
#include "jet4/byte_view.h"
#include "jet4/errors.h"
#include "jet4/text_encoding.h"
#include "jet4/usage_map.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace jet4 {
namespace {

std::string pageText(PageNumber page) {
    return "page " + std::to_string(page);
}

// Every usage map a table definition refers to.
std::vector<RowPointer> mapsOf(const TableDefinition& table) {
    std::vector<RowPointer> maps{table.ownedPages, table.freeSpacePages};
    for (const LongValueColumnMaps& column : table.longValueMaps) {
        maps.push_back(column.ownedPages);
        maps.push_back(column.freeSpacePages);
    }
    for (const RealIndex& index : table.realIndexes) {
        maps.push_back(index.usageMap);
    }
    std::erase_if(maps, [](RowPointer map) { return map.raw() == 0; });
    return maps;
}

class TableClearing {
public:
    TableClearing(const PageFile& file, const TableDefinition& table,
                  const std::vector<TableDefinition>& tables, const PageLedger& ledger,
                  PageOverlay& overlay)
        : file_(file), table_(table), tables_(tables), ledger_(ledger), overlay_(overlay),
          ownership_(ledger, table.name), global_(writableGlobalMap(file, ledger, table.name)) {}

    ClearedTable run() {
        ownership_.requireEveryOwnerKnown();
        requireOwnMapRows();
        const std::size_t mark = overlay_.mark();

        ClearedTable result;
        releaseDataPages();
        releaseLongValues();
        emptyIndexes();
        releaseClaimedOutsideMaps();
        releaseStrayPages();
        result.rows = countLiveRows();
        putDefinitionU32(overlay_, table_, tdef::kRowCount, 0);
        for (const RealIndex& index : table_.realIndexes) {
            putDefinitionU32(overlay_, table_,
                             index.statisticsOffset + tdef::statistics::kDistinctKeys, 0);
            // Access keeps an entry count there; other writers leave 0.
            if (index.entryCount != 0) {
                putDefinitionU32(overlay_, table_,
                                 index.statisticsOffset + tdef::statistics::kEntryCount, 0);
            }
        }
        const std::vector<PageNumber> freed(freed_.begin(), freed_.end());
        const PageBuffer zero{};
        for (const PageNumber page : freed) {
            overlay_.write(page, zero);
            result.pagesFreed += global_.isFree(page) ? 0 : 1;
        }
        markPagesFree(overlay_, freed);
        ownership_.requireOwnChanges(overlay_.writtenSince(mark), why_);
        result.pagesNotRecorded = static_cast<std::size_t>(std::count_if(
            freed.begin(), freed.end(), [&](PageNumber page) { return !global_.records(page); }));
        return result;
    }

private:
    // Two definitions pointing at one map row would have this table's edit
    // rewrite the other object's map.
    void requireOwnMapRows() const {
        const std::vector<RowPointer> own = mapsOf(table_);
        auto refuse = [&](RowPointer map, const std::string& whose) {
            throw CorruptDatabase("the rows of " + table_.name + " cannot be deleted: the usage " +
                                  "map in row " + std::to_string(map.row) + " of " +
                                  pageText(map.page) + " is " + whose +
                                  " as well; the database is damaged, and nothing was changed");
        };
        for (const RowPointer map : own) {
            if (map == RowPointer{1, 0}) {
                refuse(map, "the global usage map");
            }
        }
        for (const TableDefinition& other : tables_) {
            if (other.firstPage == table_.firstPage) {
                continue;
            }
            if (other.name == table_.name) {
                throw CorruptDatabase("the rows of " + table_.name +
                                      " cannot be deleted: the catalog lists two tables of that " +
                                      "name; the database is damaged, and nothing was changed");
            }
            for (const RowPointer theirs : mapsOf(other)) {
                for (const RowPointer map : own) {
                    if (map == theirs) {
                        refuse(map, "a map of table " + other.name);
                    }
                }
            }
        }
    }

    void releaseDataPages() {
        const std::string owner = "the data pages of " + table_.name;
        const UsageMap owned = readUsageMap(file_, table_.ownedPages, owner);
        for (PageNumber page : owned.pages) {
            const PageBuffer bytes = file_.read(page);
            const bool own =
                bytes[datapage::kPageType] == static_cast<std::uint8_t>(PageType::Data) &&
                ByteView(bytes, pageText(page)).u32(datapage::kOwner) == table_.firstPage;
            if (staleEntry(page, own)) {
                continue;
            }
            if (!own) {
                throw CorruptDatabase(owner + " list " + pageText(page) +
                                      ", which belongs to another object");
            }
            release(page, "listed among " + owner);
        }
        rewriteUsageMap(overlay_, table_.ownedPages, {}, owner);
        rewriteUsageMap(overlay_, table_.freeSpacePages, {},
                        "the free-space pages of " + table_.name);
    }

    // Every long value of the table belonged to one of its rows, so the pages
    // its columns' maps own go with the rows.
    void releaseLongValues() {
        for (const LongValueColumnMaps& column : table_.longValueMaps) {
            const std::string owner = "the long values of column " +
                                      columnName(column.columnNumber) + " of " + table_.name;
            if (column.ownedPages.raw() != 0) {
                for (PageNumber page : readUsageMap(file_, column.ownedPages, owner).pages) {
                    const PageBuffer bytes = file_.read(page);
                    const bool own =
                        bytes[datapage::kPageType] == static_cast<std::uint8_t>(PageType::Data) &&
                        ByteView(bytes, pageText(page)).u32(datapage::kOwner) ==
                            datapage::kLongValueOwner;
                    if (staleEntry(page, own)) {
                        continue;
                    }
                    if (!own) {
                        throw CorruptDatabase(owner + " list " + pageText(page) +
                                              ", which is not a long-value page");
                    }
                    release(page, "listed among " + owner);
                }
                rewriteUsageMap(overlay_, column.ownedPages, {}, owner);
            }
            if (column.freeSpacePages.raw() != 0) {
                rewriteUsageMap(overlay_, column.freeSpacePages, {}, owner);
            }
        }
    }

    void emptyIndexes() {
        for (const RealIndex& index : table_.realIndexes) {
            const std::string owner = "index " +
                                      std::to_string(&index - table_.realIndexes.data()) + " of " +
                                      table_.name;
            for (PageNumber page : readUsageMap(file_, index.usageMap, owner).pages) {
                if (page == index.rootPage) {
                    continue;
                }
                const PageBuffer bytes = file_.read(page);
                const ByteView view(bytes, pageText(page));
                const std::uint8_t type = view.u8(indexpage::kPageType);
                const bool own = (type == static_cast<std::uint8_t>(PageType::IndexNode) ||
                                  type == static_cast<std::uint8_t>(PageType::IndexLeaf)) &&
                                 view.u32(indexpage::kOwner) == table_.firstPage;
                if (staleEntry(page, own)) {
                    continue;
                }
                if (!own) {
                    throw CorruptDatabase("the pages of " + owner + " list " + pageText(page) +
                                          ", which is not one of its index pages");
                }
                release(page, "listed among the pages of " + owner);
            }
            // The root stays where the definition says; only its bytes change.
            why_.try_emplace(index.rootPage, "the root page of " + owner);
            ownership_.requireOwn(index.rootPage, why_.at(index.rootPage));
            overlay_.write(index.rootPage, emptyRootLeaf(table_.firstPage));
            const PageNumber root[] = {index.rootPage};
            rewriteUsageMap(overlay_, index.usageMap, root, owner);
        }
    }

    // Pages the walk of the table's rows and trees found to be its own
    // although its maps do not list them: rows moved to an unlisted page,
    // long values outside their column's map, index pages the map lost.
    void releaseClaimedOutsideMaps() {
        std::set<PageNumber> roots;
        for (const RealIndex& index : table_.realIndexes) {
            roots.insert(index.rootPage);
        }
        for (PageNumber page = 0; page < ledger_.pageCount(); ++page) {
            const PageUse use = ledger_.use(page);
            const bool content =
                use == PageUse::Data || use == PageUse::LongValue || use == PageUse::Index;
            if (content && ledger_.ownerOf(page).table == table_.name && !roots.contains(page) &&
                !freed_.contains(page)) {
                release(page, "a page of " + ledger_.ownerOf(page).name +
                                  " that its page map does not list");
            }
        }
    }

    // Data pages no object's walk reached that say they are the table's:
    // their rows are the table's rows all the same (a damaged map lost
    // them), and readers that go by the owner field still see them. They go
    // with the long values their rows refer to.
    void releaseStrayPages() {
        for (PageNumber page = 0; page < ledger_.pageCount(); ++page) {
            if (ledger_.use(page) != PageUse::Unused || freed_.contains(page)) {
                continue;
            }
            const PageBuffer bytes = file_.read(page);
            const ByteView view(bytes, pageText(page));
            if (view.u8(datapage::kPageType) != static_cast<std::uint8_t>(PageType::Data) ||
                view.u32(datapage::kOwner) != table_.firstPage) {
                continue;
            }
            release(page, "a data page of " + table_.name + " that its page map does not list");
            if (!global_.isFree(page)) {
                releaseLongValuesOf(page, bytes);
            }
        }
    }

    // Best effort: a value that cannot be followed to its end is released
    // as far as it goes. Pages another object uses now are not this table's
    // to clear, whatever a lost row still points at.
    void releaseLongValuesOf(PageNumber number, const PageBuffer& bytes) {
        std::vector<PageNumber> pages;
        try {
            const DataPage page(number, bytes);
            for (std::size_t row = 0; row < page.rowCount(); ++row) {
                const RowSlot slot = page.slot(row);
                if (slot.isPlain()) {
                    collectLongValuePages(page.rowBytes(slot), pages);
                } else if (slot.isOverflowPointer()) {
                    const RowPointer at =
                        RowPointer::fromRaw(page.rowBytes(slot).u32(datapage::kMovedRowPointer));
                    const DataPage target = DataPage::read(file_, at.page);
                    if (target.owner() == table_.firstPage) {
                        collectLongValuePages(target.rowBytes(at.row), pages);
                    }
                }
            }
        } catch (const CorruptDatabase&) {
        }
        for (const PageNumber page : pages) {
            if (ledger_.use(page) == PageUse::Unused && !freed_.contains(page)) {
                release(page, "a long-value page of a row of " + table_.name +
                                  " that its page maps do not list");
            }
        }
    }

    void collectLongValuePages(const ByteView& row, std::vector<PageNumber>& pages) const {
        try {
            const std::vector<RowField> fields = crackRow(table_, row);
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (!table_.columns[i].isLongValue() || !fields[i].present) {
                    continue;
                }
                walkLongValue(file_, fields[i].bytes,
                              [&](PageNumber page, std::span<const std::uint8_t>) {
                                  if (page != 0 && page < ledger_.pageCount()) {
                                      pages.push_back(page);
                                  }
                              });
            }
        } catch (const CorruptDatabase&) {
        }
    }

    // The live rows on every data page the delete releases that was in use:
    // what the table really held, whatever its definition counted.
    std::uint32_t countLiveRows() const {
        std::uint32_t rows = 0;
        for (const PageNumber number : freed_) {
            if (global_.isFree(number)) {
                continue;
            }
            const PageBuffer bytes = file_.read(number);
            if (bytes[datapage::kPageType] != static_cast<std::uint8_t>(PageType::Data) ||
                ByteView(bytes, pageText(number)).u32(datapage::kOwner) != table_.firstPage) {
                continue;
            }
            try {
                const DataPage page(number, bytes);
                for (std::size_t row = 0; row < page.rowCount(); ++row) {
                    const RowSlot slot = page.slot(row);
                    rows += slot.isPlain() || slot.isOverflowPointer() ? 1 : 0;
                }
            } catch (const CorruptDatabase&) {
                // Its rows cannot be told apart; the page goes all the same.
            }
        }
        return rows;
    }

    void release(PageNumber page, const std::string& why) {
        ownership_.requireOwn(page, why);
        freed_.insert(page);
        why_.try_emplace(page, why);
    }

    std::string columnName(std::uint16_t number) const {
        for (const ColumnDefinition& column : table_.columns) {
            if (column.number == number) {
                return toUtf8(column.name);
            }
        }
        return "#" + std::to_string(number);
    }

    // A page a map still lists after it was freed (some writers free pages
    // without taking them out of the object's map) is nobody's: it leaves
    // the map and stays free. Outside the global map's window nothing marks
    // it free, and only its bytes, no longer the object's kind, tell. Any
    // other page that is not the object's own is damage, and nothing is
    // changed.
    bool staleEntry(PageNumber page, bool ownKind) const {
        return global_.isFree(page) || (!ownKind && !global_.records(page));
    }

    const PageFile& file_;
    const TableDefinition& table_;
    const std::vector<TableDefinition>& tables_;
    const PageLedger& ledger_;
    PageOverlay& overlay_;
    TableOwnership ownership_;
    GlobalUsageMap global_;
    std::set<PageNumber> freed_;
    std::map<PageNumber, std::string> why_; // how the edit came to the pages it changes
};

} // namespace

ClearedTable clearTable(const PageFile& file, const TableDefinition& table,
                        const std::vector<TableDefinition>& tables, const PageLedger& ledger,
                        PageOverlay& overlay) {
    return TableClearing(file, table, tables, ledger, overlay).run();
}

} // namespace jet4
