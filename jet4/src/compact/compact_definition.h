#pragma once

// A table definition with every page number in it renumbered: the chain,
// the usage-map pointers, the index roots and the tables foreign keys name.
#include "compact/compact_indexes.h"
#include "compact/compact_numbering.h"
#include "compact/compact_survey.h"

#include <functional>

namespace jet4::compaction {

// Writes the definition pages of `table` under their new numbers.
void writeDefinition(const PageFile& file, const SurveyedTable& table,
                     const Renumbering& renumbering, const TableIds& ids,
                     const std::vector<RebuiltIndex>& indexes, const PageSink& write);

} // namespace jet4::compaction
