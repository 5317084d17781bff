#include "jet4/delete_all.h"

#include "check_ledger.h"
#include "jet4/catalog.h"
#include "jet4/database_file.h"
#include "jet4/errors.h"
#include "jet4/file_replacement.h"
#include "jet4/page_overlay.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "table_clearing.h"

#include <string>
#include <vector>

namespace jet4 {
namespace {

constexpr std::uint8_t kForeignKeyIndex = 2;
constexpr std::uint8_t kPrimarySide = 1;

// A table whose rows other tables refer to through an enforced relationship
// cannot be emptied without orphaning them.
void refuseIfReferenced(const PageFile& file, const TableDefinition& table) {
    for (const LogicalIndex& index : table.logicalIndexes) {
        if (index.indexType != kForeignKeyIndex || index.foreignKeyRole != kPrimarySide ||
            index.relatedTable == 0 || index.relatedTable == table.firstPage) {
            continue;
        }
        const TableDefinition other =
            readTableDefinition(file, index.relatedTable, "related table");
        if (other.rowCount > 0) {
            throw Jet4Error("the rows of " + table.name +
                            " cannot all be deleted: " + std::to_string(other.rowCount) +
                            " rows of another table refer to them");
        }
    }
}

// The definitions of every table the catalog lists. One that cannot be read
// is left out: the walk of page owners marks its table as not fully known,
// which stops the delete anyway.
std::vector<TableDefinition> readAllDefinitions(const PageFile& file) {
    std::vector<TableDefinition> tables;
    for (const TableEntry& entry : listTables(file)) {
        try {
            tables.push_back(readTableDefinition(file, entry.definitionPage, toUtf8(entry.name)));
        } catch (const CorruptDatabase&) {
        }
    }
    return tables;
}

} // namespace

DeleteAllResult deleteAllRows(const std::filesystem::path& path, std::string_view passwordUtf8,
                              std::string_view tableUtf8) {
    DeleteAllResult result;
    {
        const DatabaseFile database(path, passwordUtf8);
        // Copies of the database that killed edits left beside it.
        removeAbandonedTemporaries(path);
        const PageFile& file = database.pages();
        const TableEntry entry = requireTable(file, fromUtf8(tableUtf8));
        if (entry.isSystem) {
            // The catalog and its companions hold the database itself.
            throw Jet4Error("the rows of the system table " + toUtf8(entry.name) +
                            " cannot be deleted");
        }
        const TableDefinition table =
            readTableDefinition(file, entry.definitionPage, toUtf8(entry.name));
        refuseIfReferenced(file, table);

        // Which object uses which page, found as the checker finds it, so
        // that no page of another object is ever freed or rewritten.
        const PageLedger ledger = pageOwners(file);
        PageOverlay overlay(file);
        const ClearedTable cleared =
            clearTable(file, table, readAllDefinitions(file), ledger, overlay);
        result.rowsDeleted = cleared.rows;
        result.pagesFreed = cleared.pagesFreed;
        result.pagesLeftToCompaction = cleared.pagesNotRecorded;

        FileReplacement replacement(path, ReplacementMode::ReplaceExisting);
        overlay.forEachPage(
            [&](PageNumber, std::span<const std::uint8_t> bytes) { replacement.append(bytes); });
        replacement.commit();
    }
    return result;
}

} // namespace jet4
