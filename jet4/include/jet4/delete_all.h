#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace jet4 {

// Rows of another table that a cascading relationship deleted with them.
struct RelatedRowsDeleted {
    std::string table;
    std::string relationship; // the one that reached the table
    std::uint32_t rows = 0;
};

struct DeleteAllResult {
    std::uint32_t rowsDeleted = 0; // live rows removed, whatever the definition counted
    std::size_t pagesFreed = 0;    // pages that were in use and are free now
    // Freed pages the global usage map has no bit for (outside its window):
    // nothing records them as free, so only the next compaction reclaims
    // them.
    std::size_t pagesLeftToCompaction = 0;
    std::vector<RelatedRowsDeleted> related;
};

// Removes every row of `tableUtf8` (matched without regard to case) from the
// database at `path`: its data pages and long-value pages are released (set
// free in the global map, their bytes zeroed so no personal data stays
// behind), every index is left with an empty root leaf, the table's maps
// are emptied and its row and unique-key counts set to 0. Other tables are
// untouched. The new database is written beside the old one, flushed to disk
// and moved into place, so the file is always either the old or the new
// database. Rows a damaged map lost (on pages that say they are the table's,
// or reached from its rows) go with the others. Every page changed or freed
// must be the table's alone, as the checker's walk of every object finds
// it. Where an enforced relationship cascades deletes, the rows of other
// tables that refer to the removed ones go too, and theirs in turn, in the
// same replacement; where one does not, and rows refer to this table, the
// delete is refused as Jet refuses it ("... because table 'T' includes
// related records"). Throws TableNotFound, WrongPassword, CorruptDatabase
// (nothing is changed then), Jet4Error for a refused delete.
DeleteAllResult deleteAllRows(const std::filesystem::path& path, std::string_view passwordUtf8,
                              std::string_view tableUtf8);

} // namespace jet4
