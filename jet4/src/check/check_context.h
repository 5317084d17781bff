#pragma once

// What every part of the checker works with: the file, the ledger of page
// uses and the findings so far.
#include "check/check_ledger.h"
#include "check/finding_list.h"
#include "jet4/check.h"
#include "jet4/page_file.h"
#include "jet4/table_definition.h"
#include "jet4/usage_map.h"

#include <string>
#include <vector>

namespace jet4 {

struct CheckContext {
    const PageFile& file;
    PageLedger& ledger;
    FindingList& findings;
    const GlobalUsageMap* global = nullptr; // none when it could not be read

    void report(const std::string& table, PageNumber page, int row, std::string what,
                bool repairedByCompaction = false) {
        findings.add({.table = table,
                      .page = page,
                      .row = row,
                      .what = std::move(what),
                      .repairedByCompaction = repairedByCompaction});
    }

    // A page that was released but kept its bit in an object's map (Jackcess
    // releases index pages that way) is harmless: nothing reads it through
    // the map, since it is no longer a page of the object's kind.
    // Outside the global map's window nothing says the page was released,
    // but nothing says it is in use either, and it is not the object's.
    bool releasedButListed(PageNumber page) const {
        return global && (global->isFree(page) || !global->records(page));
    }
};

// A table whose definition could be read.
struct CheckedTable {
    std::string name;
    TableDefinition definition;
    PageLedger::OwnerId owner = 0;
};

// A reader's message without the location the finding names anyway
// ("table T, page 9 row 2: ..." becomes "..."), so that it is not said twice.
std::string withoutLocation(const std::string& message, const std::string& location);

} // namespace jet4
