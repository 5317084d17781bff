/*
 * These are the helpers the compaction tests share. compactFile runs a compaction through
 * connection strings built from a path and an optional password. tableContent counts a table's
 * rows and hashes its CSV export for comparison with expected values. trueCounters recomputes,
 * from the rows and index trees, the counters a table definition stores. staleDerivedValues
 * compares those recomputed values, and each table's free-space map against its pages, with what
 * the file holds, and returns one message per mismatch, so an empty list means nothing derived is
 * stale.
 */
#include "compact_support.h"

#include "db/index_tree.h"
#include "db/table_scan.h"
#include "format/data_page.h"
#include "format/row_reader.h"
#include "jet4/catalog.h"
#include "jet4/compact.h"
#include "jet4/connection_string.h"
#include "jet4/csv_export.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "jet4/usage_map.h"
#include "jet4_test/csv_hash.h"

#include <algorithm>
#include <sstream>

namespace jet4_test {
namespace {

// Path and password are each wrapped in double quotes. The password clause is left out when the
// password is empty, which opens or writes the file unprotected.
std::string connection(const std::filesystem::path& file, const std::string& password) {
    std::string text = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"" + file.string() + "\"";
    if (!password.empty()) {
        text += ";Jet OLEDB:Database Password=\"" + password + "\"";
    }
    return text;
}

} // namespace

void compactFile(const std::filesystem::path& source, const std::string& sourcePassword,
                 const std::filesystem::path& destination, const std::string& destinationPassword) {
    // No progress callback is passed, unlike a direct call to compactDatabase.
    jet4::compactDatabase(
        jet4::parseConnectionString(connection(source, sourcePassword)),
        jet4::parseConnectionString(connection(destination, destinationPassword)));
}

std::uint64_t fileSize(const std::filesystem::path& file) {
    return std::filesystem::file_size(file);
}

TableContent tableContent(const jet4::PageFile& file, const std::string& table) {
    const jet4::TableEntry entry = jet4::requireTable(file, jet4::fromUtf8(table));
    const jet4::TableDefinition definition =
        jet4::readTableDefinition(file, entry.definitionPage, table);
    TableContent content;
    // Rows are counted by a scan of their own, separately from the CSV export whose hash follows.
    jet4::scanTable(file, definition, [&](const jet4::ScannedRow&) { ++content.rows; });

    std::ostringstream csv;
    jet4::exportCsv(file, definition, csv);
    content.sortedHash = sortedCsvSha256(csv.str());
    return content;
}

TrueCounters trueCounters(const jet4::PageFile& file, const jet4::TableDefinition& table) {
    TrueCounters counters;
    jet4::scanTable(file, table, [&](const jet4::ScannedRow& row) {
        ++counters.rows;
        // crackRow yields one field per column, in the same order as table.columns, so c indexes
        // both.
        const std::vector<jet4::RowField> fields = jet4::crackRow(table, row.bytes);
        for (std::size_t c = 0; c < fields.size(); ++c) {
            // Only AutoNumber fields that are present take part; absent values are skipped.
            if (table.columns[c].isAutoNumber() && fields[c].present) {
                const std::int32_t value = fields[c].bytes.i32(0);
                // value_or(value) lets the first value seed the maximum. For example, the values
                // 3, 9 and 5 leave 3, then 9, then 9.
                counters.largestAutoNumber =
                    std::max(counters.largestAutoNumber.value_or(value), value);
            }
        }
    });
    // One count is pushed per real index in realIndexes order, so position i of both vectors
    // belongs to realIndexes[i].
    for (const jet4::RealIndex& index : table.realIndexes) {
        const std::vector<jet4::IndexEntry> entries =
            jet4::readIndexTree([&](jet4::PageNumber p) { return file.read(p); }, index.rootPage,
                                table.firstPage, "index")
                .entries();
        std::uint32_t distinct = 0;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            // This counts where each key differs from the one before it. For the keys A, A, B, C,
            // C that gives 1 + 0 + 1 + 1 + 0 = 3, which equals the number of distinct keys as long
            // as equal keys sit next to each other in the tree's order.
            distinct += e == 0 || entries[e].key != entries[e - 1].key ? 1 : 0;
        }
        counters.indexEntries.push_back(static_cast<std::uint32_t>(entries.size()));
        counters.distinctKeys.push_back(distinct);
    }
    return counters;
}

namespace {

// Gives the longest stored row of the table in bytes, or 0 when the table has no rows.
std::size_t longestRow(const jet4::PageFile& file, const jet4::TableDefinition& table) {
    std::size_t longest = 0;
    jet4::scanTable(file, table, [&](const jet4::ScannedRow& row) {
        longest = std::max(longest, row.bytes.size());
    });
    return longest;
}

// No row of the table is shorter: its column count, fixed-length columns
// and null mask.
std::size_t rowLowerBound(const jet4::TableDefinition& table) {
    std::size_t fixed = 0;
    for (const jet4::ColumnDefinition& column : table.columns) {
        if (column.isFixedLength()) {
            fixed = std::max<std::size_t>(fixed, column.fixedOffset + column.length);
        }
    }
    // This adds 2, the end of the last fixed column, and one null-mask bit per column rounded up
    // to whole bytes. For example, fixed columns ending at byte 12 with maxColumns 10 give 2 + 12
    // + 2 = 16.
    return 2 + fixed + (table.maxColumns + 7u) / 8;
}

void compareFreeSpaceMap(const jet4::PageFile& file, const jet4::TableDefinition& table,
                         std::vector<std::string>& stale) {
    // Each row is counted as 2 bytes bigger than itself, for its slot on the page.
    constexpr std::size_t kSlot = 2;
    const jet4::UsageMap owned = jet4::readUsageMap(file, table.ownedPages, "owned");
    const jet4::UsageMap free = jet4::readUsageMap(file, table.freeSpacePages, "free");
    const std::size_t longest = longestRow(file, table);
    for (const jet4::PageNumber page : owned.pages) {
        const jet4::DataPage data = jet4::DataPage::read(file, page);
        // A page is full when not even the shortest possible row and its slot fit, or when it
        // already holds the most rows a data page allows.
        const bool full = data.freeSpace() < rowLowerBound(table) + kSlot ||
                          data.rowCount() >= jet4::datapage::kMaxRows;
        // A page with room must fit the table's longest existing row. Pages between full and this
        // point are accepted whether the map lists them or not.
        const bool roomForAnyRow = !full && data.freeSpace() >= longest + kSlot;
        if (free.contains(page) && full) {
            stale.push_back(table.name + ": the free-space map lists full page " +
                            std::to_string(page));
        }
        if (!free.contains(page) && roomForAnyRow) {
            stale.push_back(table.name + ": the free-space map leaves out page " +
                            std::to_string(page) + " with " + std::to_string(data.freeSpace()) +
                            " bytes free");
        }
    }
    // A listed page the table does not own is stale whatever its free space is.
    for (const jet4::PageNumber page : free.pages) {
        if (!owned.contains(page)) {
            stale.push_back(table.name + ": the free-space map lists page " + std::to_string(page) +
                            ", which is not the table's");
        }
    }
}

} // namespace

std::vector<std::string> staleDerivedValues(const jet4::PageFile& file) {
    std::vector<std::string> stale;
    for (const jet4::TableEntry& entry : jet4::listTables(file)) {
        const std::string name = jet4::toUtf8(entry.name);
        const jet4::TableDefinition table =
            jet4::readTableDefinition(file, entry.definitionPage, name);
        const TrueCounters counters = trueCounters(file, table);
        // Each table is checked by recomputing its counters from a full scan and comparing them
        // with the stored definition.
        if (table.rowCount != counters.rows) {
            stale.push_back(name + ": counts " + std::to_string(table.rowCount) + " rows of " +
                            std::to_string(counters.rows));
        }
        // The AutoNumber check is skipped when no row carries an AutoNumber value. A stored
        // counter equal to or above the largest value passes, and only a smaller one is reported.
        if (counters.largestAutoNumber &&
            static_cast<std::int32_t>(table.autoNumber) < *counters.largestAutoNumber) {
            stale.push_back(name + ": AutoNumber counter " + std::to_string(table.autoNumber) +
                            " below " + std::to_string(*counters.largestAutoNumber));
        }
        for (std::size_t i = 0; i < table.realIndexes.size(); ++i) {
            const jet4::RealIndex& index = table.realIndexes[i];
            // The distinct-key count is always compared, whatever the writer.
            if (index.uniqueEntryCount != counters.distinctKeys[i]) {
                stale.push_back(name + ": index " + std::to_string(i) + " counts " +
                                std::to_string(index.uniqueEntryCount) + " distinct keys of " +
                                std::to_string(counters.distinctKeys[i]));
            }
            // Writers that do not keep the entry count leave 0 there.
            if (index.entryCount != 0 && index.entryCount != counters.indexEntries[i]) {
                stale.push_back(name + ": index " + std::to_string(i) + " counts " +
                                std::to_string(index.entryCount) + " entries of " +
                                std::to_string(counters.indexEntries[i]));
            }
        }
        // The free-space map is checked last, and its messages are added to the same list.
        compareFreeSpaceMap(file, table, stale);
    }
    return stale;
}

} // namespace jet4_test
