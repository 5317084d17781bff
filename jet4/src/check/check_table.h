#pragma once

// One table of the catalog, checked whole: its definition, its page maps and
// the pages they list, its rows and its indexes.
#include "check/check_context.h"
#include "jet4/catalog.h"

namespace jet4 {

void checkTable(CheckContext& context, const TableEntry& entry);

} // namespace jet4
