#pragma once

// The index part of the checker: each real index is a well-formed tree on
// pages of its own map, listing every live row once.
#include "check/check_context.h"
#include "check/check_rows.h"

namespace jet4 {

void checkIndexes(CheckContext& context, const CheckedTable& table, const LiveRows& rows);

} // namespace jet4
