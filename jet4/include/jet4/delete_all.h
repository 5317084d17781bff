#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace jet4 {

struct DeleteAllResult {
    std::uint32_t rowsDeleted = 0; // live rows removed, whatever the definition counted
    std::size_t pagesFreed = 0;    // pages that were in use and are free now
    // Freed pages the global usage map has no bit for (outside its window):
    // nothing records them as free, so only the next compaction reclaims
    // them.
    std::size_t pagesLeftToCompaction = 0;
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
// it. Throws TableNotFound, WrongPassword, CorruptDatabase (nothing is
// changed then), Jet4Error when another table's rows refer to this one.
DeleteAllResult deleteAllRows(const std::filesystem::path& path, std::string_view passwordUtf8,
                              std::string_view tableUtf8);

} // namespace jet4
