#pragma once

#include "jet4/page_file.h"
#include "jet4/table_definition.h"

#include <ostream>

namespace jet4 {

// Writes the table as CSV byte for byte as mdbtools 1.0's
//   mdb-export -e -b hex -D '%Y-%m-%d %H:%M:%S' -T '%Y-%m-%d %H:%M:%S'
// does in a UTF-8 locale, so exports can be compared by hash:
// * a header of the column names in column-number order, "\n" after each row;
// * Text, Memo, Date/Time, Binary, OLE and GUID values in double quotes with
//   quotes doubled and CR, LF, tab and backslash C-escaped; binary kinds as
//   upper-case hex (a GUID as the hex of its "{...}" text);
// * NULL, and any value whose text is empty (except OLE), as an empty field;
// * Boolean 1/0, Currency with four decimals, Numeric with the column's
//   scale, Single as %.8g, Double as %.16g.
// Rows come in stored order (ScanOrder::ByStorage). Throws CorruptDatabase.
void exportCsv(const PageFile& file, const TableDefinition& table, std::ostream& out);

} // namespace jet4
