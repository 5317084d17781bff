#pragma once

// A data page (table rows, long values, usage-map rows) as it goes into the
// compacted file: deleted and unreachable rows squeezed out to zero length
// while every slot keeps its number, and every page number inside the rows
// renumbered.
#include "compact/compact_maps.h"
#include "compact/compact_numbering.h"
#include "compact/compact_survey.h"

namespace jet4::compaction {

struct DataPageContext {
    const Survey& survey;
    const Renumbering& renumbering;
    const TableIds& ids;
    const MapPlanner& maps;
};

PageBuffer rewriteDataPage(const DataPageContext& context, PageNumber old, const PageBuffer& bytes);

} // namespace jet4::compaction
