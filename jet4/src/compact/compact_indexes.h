#pragma once

// Every index tree written anew with renumbered row pointers and table Ids.
// Entries are copied, never rebuilt from the rows: text keys depend on
// collation tables the engine does not have.
#include "compact/compact_numbering.h"
#include "compact/compact_survey.h"
#include "jet4/page_file.h"

#include <functional>
#include <vector>

namespace jet4::compaction {

struct RebuiltIndex {
    PageNumber root = 0;
    std::vector<PageNumber> pages; // ascending
    // The statistics the table definition keeps, counted on the entries
    // written: all entries, and distinct keys (NULL keys count as one).
    std::uint32_t entries = 0;
    std::uint32_t distinctKeys = 0;
};

using PageSink = std::function<void(PageNumber, const PageBuffer&)>;

// Per table, per real index. Entries are read leaf by leaf and the pages
// handed to `write` as soon as they are encoded, so no index is held in
// memory whole (except those keyed by object Ids, which are sorted again).
std::vector<std::vector<RebuiltIndex>> rebuildIndexes(const PageFile& file, const Survey& survey,
                                                      Renumbering& renumbering, const TableIds& ids,
                                                      const PageSink& write,
                                                      const std::function<void(double)>& progress);

} // namespace jet4::compaction
