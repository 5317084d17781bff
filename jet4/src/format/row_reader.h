#pragma once

#include "jet4/byte_view.h"
#include "jet4/table_definition.h"

#include <vector>

namespace jet4 {

// One column's part of a row. `present` is false for NULL; for a Boolean it
// is the value itself and `bytes` stays empty.
struct RowField {
    bool present = false;
    ByteView bytes;
};

// Splits a stored row into its columns, in the order of `table.columns`.
// Columns the row does not have (added after it was written) are NULL. The
// views point into `row`. Throws CorruptDatabase, naming `row.where()`,
// when the row's structure leaves its bytes.
std::vector<RowField> crackRow(const TableDefinition& table, const ByteView& row);

} // namespace jet4
