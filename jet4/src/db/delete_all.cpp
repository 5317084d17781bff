#include "jet4/delete_all.h"

#include "check/check_ledger.h"
#include "db/delete_plan.h"
#include "db/row_removal.h"
#include "db/table_clearing.h"
#include "jet4/catalog.h"
#include "jet4/database_file.h"
#include "jet4/errors.h"
#include "jet4/file_replacement.h"
#include "jet4/table_definition_reader.h"
#include "jet4/text_encoding.h"
#include "util/page_overlay.h"

#include <algorithm>
#include <string>
#include <vector>

namespace jet4 {
namespace {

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
        const std::vector<TableDefinition> tables = readAllDefinitions(file);
        const auto target = std::find_if(tables.begin(), tables.end(), [&](const auto& table) {
            return table.firstPage == entry.definitionPage;
        });
        if (target == tables.end()) {
            // Read again to report why it cannot be.
            readTableDefinition(file, entry.definitionPage, toUtf8(entry.name));
            throw CorruptDatabase("the definition of " + toUtf8(entry.name) + " cannot be read");
        }
        const std::vector<TableRowsToDelete> plan = planDelete(file, *target, tables);

        // Which object uses which page, found as the checker finds it, so
        // that no page of another object is ever freed or rewritten. Every
        // table the delete reaches is changed in the same overlay, and the
        // file replaced once: all of it happens, or none.
        const PageLedger ledger = pageOwners(file);
        PageOverlay overlay(file);
        for (const TableRowsToDelete& rows : plan) {
            std::uint32_t removed = 0;
            if (rows.all) {
                const ClearedTable cleared = clearTable(file, *rows.table, tables, ledger, overlay);
                removed = cleared.rows;
                result.pagesFreed += cleared.pagesFreed;
                result.pagesLeftToCompaction += cleared.pagesNotRecorded;
            } else {
                removed = removeRows(file, *rows.table, rows.rows, ledger, overlay);
            }
            if (rows.table == &*target) {
                result.rowsDeleted = removed;
            } else {
                result.related.push_back({rows.table->name, rows.via, removed});
            }
        }

        FileReplacement replacement(path, ReplacementMode::ReplaceExisting);
        overlay.forEachPage(
            [&](PageNumber, std::span<const std::uint8_t> bytes) { replacement.append(bytes); });
        replacement.commit();
    }
    return result;
}

} // namespace jet4
