#pragma once

// Which rows a `DELETE * FROM table` removes, as Jet decides it: every row
// of the table, and through each enforced relationship that cascades
// deletes, the rows of other tables that refer to a removed row, and theirs
// in turn. A relationship that does not cascade, and still has referring
// rows that would stay, stops the whole delete.
#include "jet4/page_file.h"
#include "jet4/table_definition.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace jet4 {

struct TableRowsToDelete {
    const TableDefinition* table = nullptr;
    bool all = false;             // every row, wherever it lies
    std::set<std::uint32_t> rows; // otherwise these, by raw row identity
    std::string via;              // the relationship that reached the table; empty for the target
};

// The target first, then each table in the order a cascade reached it.
// `tables`: the definitions of every table of the catalog, `target` among
// them; the result points into them. Throws Jet4Error (nothing is to be
// changed then) when referring rows would be orphaned or a relationship
// cannot be acted on, CorruptDatabase when an index or row cannot be read.
std::vector<TableRowsToDelete> planDelete(const PageFile& file, const TableDefinition& target,
                                          const std::vector<TableDefinition>& tables);

} // namespace jet4
