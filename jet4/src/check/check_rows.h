#pragma once

// The row part of the checker: every live row of a table decodes, and the
// long values it refers to lie on pages of its column's map.
#include "check/check_context.h"
#include "check/index_entry_check.h"
#include "jet4/usage_map.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace jet4 {

// A Memo/OLE column's map of long-value pages, when it could be read.
struct LongValueColumn {
    std::uint16_t columnNumber = 0;
    std::optional<UsageMap> ownedPages;
    PageLedger::OwnerId owner = 0;
    std::string name; // for messages
};

struct LiveRows {
    // False when damage stopped the scan: the rows below are then only some
    // of the table's, and counts or index entries cannot be compared.
    bool complete = true;
    std::size_t count = 0;
    std::optional<std::int32_t> largestAutoNumber; // over the AutoNumber columns
    std::vector<std::vector<IndexedRow>> perIndex; // one list per real index
    std::set<std::uint32_t> damaged;               // raw ids of rows that did not decode
};

class DataPage;
class RowCheck;

// Walks the rows of a table page by page, as a table scan does, reporting
// each live row that does not decode and each long value outside its
// column's map, and claiming the pages moved rows and long values lie on.
// The caller reads each page once and hands over those that are the table's
// data pages, so that the checker reads the table's pages only once.
class RowChecker {
public:
    // `mapPages`: the pages of the table's owned-pages map, ascending; a row
    // moved to a page outside it is reported.
    RowChecker(CheckContext& context, const CheckedTable& table,
               const std::vector<LongValueColumn>& longValues,
               const std::vector<PageNumber>& mapPages);
    ~RowChecker();
    RowChecker(const RowChecker&) = delete;
    RowChecker& operator=(const RowChecker&) = delete;

    // One of the table's data pages, in map order.
    void visitPage(const DataPage& page);
    // A data page could not be read: the rows seen are not all of the table's.
    void markIncomplete();
    LiveRows finish();

private:
    std::unique_ptr<RowCheck> check_;
};

} // namespace jet4
