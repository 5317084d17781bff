#pragma once

// The edit that empties one table, made in an overlay: its data and
// long-value pages are released and zeroed, its indexes left with an empty
// root, its maps emptied and its counts set to 0. Every page it changes is
// first shown to be the table's alone.
#include "check/check_ledger.h"
#include "jet4/page_file.h"
#include "jet4/table_definition.h"
#include "util/page_overlay.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jet4 {

struct ClearedTable {
    std::uint32_t rows = 0;           // live rows that were removed
    std::size_t pagesFreed = 0;       // pages that were in use and are free now
    std::size_t pagesNotRecorded = 0; // of those, pages the global map cannot mark
};

// `ledger`: who uses each page, from pageOwners(file). `tables`: the
// definitions of every table of the catalog, this one included, whose map
// rows must not be this table's. Throws CorruptDatabase (the overlay is then
// to be discarded) when the table's structures reach into another object.
ClearedTable clearTable(const PageFile& file, const TableDefinition& table,
                        const std::vector<TableDefinition>& tables, const PageLedger& ledger,
                        PageOverlay& overlay);

} // namespace jet4
