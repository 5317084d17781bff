#pragma once

// The row part of the checker: every live row of a table decodes, and the
// long values it refers to lie on pages of its column's map.
#include "check_context.h"
#include "jet4/index_check.h"
#include "jet4/usage_map.h"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace jet4 {

// A Memo/OLE column's map of long-value pages, when it could be read.
struct LongValueColumn {
    std::uint16_t columnNumber = 0;
    std::optional<UsageMap> ownedPages;
    PageLedger::OwnerId owner = 0;
};

struct LiveRows {
    // False when damage stopped the scan: the rows below are then only some
    // of the table's, and counts or index entries cannot be compared.
    bool complete = true;
    std::size_t count = 0;
    std::vector<std::vector<IndexedRow>> perIndex; // one list per real index
    std::set<std::uint32_t> damaged;               // raw ids of rows that did not decode
};

// Walks the rows on `dataPages` (the table's own data pages, in map order)
// as a table scan does, reporting each live row that does not decode and
// each long value outside its column's map, and claiming the pages moved
// rows and long values lie on.
LiveRows checkRows(CheckContext& context, const CheckedTable& table,
                   const std::vector<LongValueColumn>& longValues,
                   const std::vector<PageNumber>& dataPages);

} // namespace jet4
