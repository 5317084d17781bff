/*
 * Checks one table of the catalog. `checkTable` reads the definition and gives up on that table if
 * it is corrupt; `TableCheck::run` then claims the definition pages, keeps the owned-map pages
 * that really are this table's data pages, checks the free-space map against the owned map, and
 * reads and checks each long-value column's maps and pages. The kept data pages feed the row scan,
 * whose result drives the row-count comparison and the index check. `ownedPages_` is set by
 * `checkOwnedPages` and read by `checkFreeSpaceMap`, so those two calls must keep their order.
 */
#include "check_table.h"

#include "check_indexes.h"
#include "check_rows.h"
#include "jet4/data_page.h"
#include "jet4/errors.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4/usage_map.h"

#include <optional>
#include <string>

namespace jet4 {
namespace {

// The `tableType` value that marks a user table; `run` compares the definition's type against it.
constexpr std::uint8_t kUserTable = 'N';

class TableCheck {
public:
    TableCheck(CheckContext& context, CheckedTable& table) : context_(context), table_(table) {}

    void run() {
        for (const PageNumber page : table_.definition.pages) {
            context_.ledger.claim(page, PageUse::Definition, table_.owner, context_.findings);
        }
        // Must come before `checkFreeSpaceMap`, which reads the `ownedPages_` this call sets.
        const std::optional<std::vector<PageNumber>> dataPages = checkOwnedPages();
        checkFreeSpaceMap();
        const std::vector<LongValueColumn> longValues = checkLongValueMaps();

        LiveRows rows;
        // With no readable owned map the rows are marked incomplete, which suppresses the
        // row-count comparison below; `checkIndexes` still runs with those rows.
        if (dataPages) {
            rows = checkRows(context_, table_, longValues, *dataPages);
        } else {
            rows.complete = false;
        }
        // Access does not keep the counts of its system tables up to date
        // (MSysACEs and MSysQueries of Access-made files count fewer rows
        // than they hold), so only user tables must agree.
        const bool userTable = table_.definition.tableType == kUserTable;
        // For example, a definition counting 10 rows while the scan found 9 live rows is reported
        // against the definition's first page.
        if (userTable && rows.complete && rows.count != table_.definition.rowCount) {
            report(table_.definition.firstPage,
                   "the table definition counts " + std::to_string(table_.definition.rowCount) +
                       " rows but the table has " + std::to_string(rows.count) + " live rows");
        }
        checkIndexes(context_, table_, rows);
    }

private:
    void report(PageNumber page, const std::string& what) {
        context_.report(table_.name, page, -1, what);
    }

    // On a corrupt map the fault is reported at the map's own page and an empty optional is
    // returned; a good map's pages are claimed under `owner`.
    std::optional<UsageMap> readMap(RowPointer location, const std::string& what,
                                    PageLedger::OwnerId owner) {
        try {
            UsageMap map = readUsageMap(context_.file, location, what + " of table " + table_.name);
            context_.ledger.claimMapPages(map, owner, context_.findings);
            return map;
        } catch (const CorruptDatabase& error) {
            report(location.page, error.what());
            return std::nullopt;
        }
    }

    // The table's data pages: the pages of its map that say they are.
    std::optional<std::vector<PageNumber>> checkOwnedPages() {
        const std::optional<UsageMap> map =
            readMap(table_.definition.ownedPages, "owned pages", table_.owner);
        // `ownedPages_` stays empty here, so the free-space subset check is skipped as well.
        if (!map) {
            return std::nullopt;
        }
        std::vector<PageNumber> pages;
        for (const PageNumber page : map->pages) {
            const PageBuffer bytes = context_.file.read(page);
            const ByteView view(bytes, "page " + std::to_string(page));
            // The byte at offset 0 must be the data page type and the 32-bit value at offset 4
            // must be this table's first definition page.
            if (view.u8(0) != static_cast<std::uint8_t>(PageType::Data) ||
                view.u32(4) != table_.definition.firstPage) {
                // A page released but still listed is passed over without a report.
                if (context_.releasedButListed(page)) {
                    continue;
                }
                report(page, "the table's page map lists the page, which is not one of its "
                             "data pages (type " +
                                 std::to_string(view.u8(0)) + ", owner " +
                                 std::to_string(view.u32(4)) + ")");
                // A rejected page is neither claimed nor given to the row scan.
                continue;
            }
            context_.ledger.claim(page, PageUse::Data, table_.owner, context_.findings);
            pages.push_back(page);
        }
        // The whole map is kept, rejected pages included, so the free-space check measures against
        // every listed page and not only the accepted ones.
        ownedPages_ = map;
        return pages;
    }

    // Inserts take pages from this map, so a page in it that is not one of
    // the table's would receive rows of the wrong table.
    void checkFreeSpaceMap() {
        const std::optional<UsageMap> map =
            readMap(table_.definition.freeSpacePages, "free-space pages", table_.owner);
        if (map && ownedPages_) {
            checkSubset(*map, *ownedPages_, "the table's free-space map");
        }
    }

    void checkSubset(const UsageMap& part, const UsageMap& whole, const std::string& what) {
        for (const PageNumber page : part.pages) {
            if (!whole.contains(page) && !context_.releasedButListed(page)) {
                report(page, what + " lists the page, which is not among its owned pages");
            }
        }
    }

    std::vector<LongValueColumn> checkLongValueMaps() {
        std::vector<LongValueColumn> columns;
        for (const LongValueColumnMaps& maps : table_.definition.longValueMaps) {
            LongValueColumn column;
            column.columnNumber = maps.columnNumber;
            const std::string name = columnName(maps.columnNumber);
            column.owner =
                context_.ledger.owner("column " + name + " of table " + table_.name, table_.name);
            // Only a nonzero map pointer is read; otherwise `ownedPages` stays empty and the
            // column's pages go unchecked.
            if (maps.ownedPages.raw() != 0) {
                column.ownedPages =
                    readMap(maps.ownedPages, "long-value pages of column " + name, column.owner);
            }
            if (maps.freeSpacePages.raw() != 0) {
                const std::optional<UsageMap> free = readMap(
                    maps.freeSpacePages, "free long-value pages of column " + name, column.owner);
                // The subset check needs both maps; if either failed to read, it is skipped.
                if (free && column.ownedPages) {
                    checkSubset(*free, *column.ownedPages,
                                "column " + name + ": its free long-value page map");
                }
            }
            if (column.ownedPages) {
                checkLongValuePages(*column.ownedPages, column.owner, name);
            }
            columns.push_back(std::move(column));
        }
        return columns;
    }

    void checkLongValuePages(const UsageMap& map, PageLedger::OwnerId owner,
                             const std::string& column) {
        for (const PageNumber page : map.pages) {
            const PageBuffer bytes = context_.file.read(page);
            const ByteView view(bytes, "page " + std::to_string(page));
            // Long-value pages carry the shared `kLongValueOwner` in the owner field, not the
            // table's definition page.
            if (view.u8(0) != static_cast<std::uint8_t>(PageType::Data) ||
                view.u32(4) != kLongValueOwner) {
                if (context_.releasedButListed(page)) {
                    continue;
                }
                report(page, "column " + column +
                                 ": its long-value page map lists the page, which is not a "
                                 "long-value page");
                continue;
            }
            context_.ledger.claim(page, PageUse::LongValue, owner, context_.findings);
        }
    }

    std::string columnName(std::uint16_t number) const {
        for (const ColumnDefinition& column : table_.definition.columns) {
            if (column.number == number) {
                return toUtf8(column.name);
            }
        }
        // A column number missing from the definition gets a placeholder name, so number 5 gives
        // "#5".
        return "#" + std::to_string(number);
    }

    CheckContext& context_;
    CheckedTable& table_;
    std::optional<UsageMap> ownedPages_;
};

} // namespace

void checkTable(CheckContext& context, const TableEntry& entry) {
    CheckedTable table;
    table.name = toUtf8(entry.name);
    // The owner is registered before the definition is read, so it exists even when the read below
    // fails.
    table.owner = context.ledger.owner("table " + table.name, table.name);
    try {
        table.definition = readTableDefinition(context.file, entry.definitionPage, table.name);
    } catch (const CorruptDatabase& error) {
        context.report(table.name, entry.definitionPage, -1, error.what());
        // No maps, rows or indexes of this table are checked after a corrupt definition.
        return;
    }
    TableCheck(context, table).run();
}

} // namespace jet4
