#include "check/check_table.h"

#include "check/check_rows.h"
#include "check/check_table_indexes.h"
#include "format/data_page.h"
#include "format/data_page_layout.h"
#include "format/table_definition_layout.h"
#include "jet4/errors.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4/usage_map.h"

#include <algorithm>
#include <optional>
#include <string>

namespace jet4 {
namespace {

class TableCheck {
public:
    TableCheck(CheckContext& context, CheckedTable& table) : context_(context), table_(table) {}

    void run() {
        for (const PageNumber page : table_.definition.pages) {
            context_.ledger.claim(page, PageUse::Definition, table_.owner, context_.findings);
        }
        ownedPages_ = readMap(table_.definition.ownedPages, "owned pages", table_.owner);
        checkFreeSpaceMap();
        const std::vector<LongValueColumn> longValues = readLongValueMaps();

        LiveRows rows;
        if (ownedPages_) {
            RowChecker checker(context_, table_, longValues, ownedPages_->pages);
            walkPages(longValues, &checker);
            rows = checker.finish();
        } else {
            walkPages(longValues, nullptr);
            rows.complete = false;
        }
        // Access does not keep the counts of its system tables up to date
        // (MSysACEs and MSysQueries of Access-made files count fewer rows
        // than they hold), so only user tables must agree.
        const bool userTable = table_.definition.tableType == tdef::kUserTable;
        if (userTable && rows.complete && rows.count != table_.definition.rowCount) {
            reportRepairable(
                "the table definition counts " + std::to_string(table_.definition.rowCount) +
                " rows but the table has " + std::to_string(rows.count) + " live rows");
        }
        checkAutoNumber(rows);
        checkIndexes(context_, table_, rows);
    }

private:
    void report(PageNumber page, const std::string& what) {
        context_.report(table_.name, page, -1, what);
    }
    // A counter of the definition that disagrees with the rows.
    void reportRepairable(const std::string& what) {
        context_.report(table_.name, table_.definition.firstPage, -1, what, true);
    }

    // The counter holds the last number handed out; below a number present,
    // the next row would be given a number a row already has.
    void checkAutoNumber(const LiveRows& rows) {
        const auto last = static_cast<std::int32_t>(table_.definition.autoNumber);
        if (rows.largestAutoNumber && *rows.largestAutoNumber > last) {
            reportRepairable("the table definition's AutoNumber counter stands at " +
                             std::to_string(last) + " but a row already holds " +
                             std::to_string(*rows.largestAutoNumber));
        }
    }

    std::optional<UsageMap> readMap(RowPointer location, const std::string& what,
                                    PageLedger::OwnerId owner) {
        try {
            UsageMap map = readUsageMap(context_.file, location, what + " of table " + table_.name);
            context_.ledger.claimMapPages(map, owner, context_.findings);
            return map;
        } catch (const CorruptDatabase& error) {
            report(location.page, error.what());
            context_.ledger.markIncomplete(table_.name, error.what());
            return std::nullopt;
        }
    }

    // Every page the table's owned-pages and long-value maps list, in page
    // order, each read once: the data pages with their rows, the long-value
    // pages for their kind. Tables and their long values share runs of
    // pages, so separate walks would read the same stretches of the file
    // again and again.
    void walkPages(const std::vector<LongValueColumn>& longValues, RowChecker* rows) {
        // Which map lists the page: a long-value column, or none for the
        // table's own map. Data before long values on the same page.
        std::vector<std::pair<PageNumber, const LongValueColumn*>> listed;
        if (ownedPages_) {
            for (const PageNumber page : ownedPages_->pages) {
                listed.emplace_back(page, nullptr);
            }
        }
        for (const LongValueColumn& column : longValues) {
            if (column.ownedPages) {
                for (const PageNumber page : column.ownedPages->pages) {
                    listed.emplace_back(page, &column);
                }
            }
        }
        std::stable_sort(listed.begin(), listed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::optional<PageNumber> held;
        PageBuffer bytes{};
        for (const auto& [number, column] : listed) {
            if (held != number) {
                bytes = context_.file.read(number);
                held = number;
            }
            if (column == nullptr) {
                checkDataPage(number, bytes, rows);
            } else {
                checkLongValuePage(number, bytes, *column);
            }
        }
    }

    // A page of the table's map must say it is one of its data pages.
    void checkDataPage(PageNumber number, const PageBuffer& bytes, RowChecker* rows) {
        const ByteView view(bytes, "page " + std::to_string(number));
        if (view.u8(datapage::kPageType) != static_cast<std::uint8_t>(PageType::Data) ||
            view.u32(datapage::kOwner) != table_.definition.firstPage) {
            if (context_.releasedButListed(number)) {
                return;
            }
            report(number, "the table's page map lists the page, which is not one of its "
                           "data pages (type " +
                               std::to_string(view.u8(datapage::kPageType)) + ", owner " +
                               std::to_string(view.u32(datapage::kOwner)) + ")");
            return;
        }
        context_.ledger.claim(number, PageUse::Data, table_.owner, context_.findings);
        if (!rows) {
            return;
        }
        std::optional<DataPage> page;
        try {
            page.emplace(number, bytes);
        } catch (const CorruptDatabase& error) {
            report(number, error.what());
            rows->markIncomplete();
            return;
        }
        rows->visitPage(*page);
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

    std::vector<LongValueColumn> readLongValueMaps() {
        std::vector<LongValueColumn> columns;
        for (const LongValueColumnMaps& maps : table_.definition.longValueMaps) {
            LongValueColumn column;
            column.columnNumber = maps.columnNumber;
            column.name = columnName(maps.columnNumber);
            column.owner = context_.ledger.owner(
                "column " + column.name + " of table " + table_.name, table_.name);
            if (maps.ownedPages.raw() != 0) {
                column.ownedPages = readMap(
                    maps.ownedPages, "long-value pages of column " + column.name, column.owner);
            }
            if (maps.freeSpacePages.raw() != 0) {
                const std::optional<UsageMap> free =
                    readMap(maps.freeSpacePages, "free long-value pages of column " + column.name,
                            column.owner);
                if (free && column.ownedPages) {
                    checkSubset(*free, *column.ownedPages,
                                "column " + column.name + ": its free long-value page map");
                }
            }
            columns.push_back(std::move(column));
        }
        return columns;
    }

    void checkLongValuePage(PageNumber number, const PageBuffer& bytes,
                            const LongValueColumn& column) {
        const ByteView view(bytes, "page " + std::to_string(number));
        if (view.u8(datapage::kPageType) != static_cast<std::uint8_t>(PageType::Data) ||
            view.u32(datapage::kOwner) != datapage::kLongValueOwner) {
            if (context_.releasedButListed(number)) {
                return;
            }
            report(number, "column " + column.name +
                               ": its long-value page map lists the page, which is not a "
                               "long-value page");
            return;
        }
        context_.ledger.claim(number, PageUse::LongValue, column.owner, context_.findings);
    }

    std::string columnName(std::uint16_t number) const {
        for (const ColumnDefinition& column : table_.definition.columns) {
            if (column.number == number) {
                return toUtf8(column.name);
            }
        }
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
    table.owner = context.ledger.owner("table " + table.name, table.name);
    try {
        table.definition = readTableDefinition(context.file, entry.definitionPage, table.name);
    } catch (const CorruptDatabase& error) {
        context.report(table.name, entry.definitionPage, -1, error.what());
        context.ledger.markIncomplete(table.name, error.what());
        return;
    }
    TableCheck(context, table).run();
}

} // namespace jet4
