#pragma once

#include "jet4/byte_view.h"
#include "jet4/page_file.h"
#include "jet4/table_definition.h"

#include <functional>

namespace jet4 {

// A live row of a table. `id` is the row's identity (what indexes point
// at); `stored` is where its bytes are, which differs when the row was moved
// to another page and is reached through an overflow pointer.
struct ScannedRow {
    RowPointer id;
    RowPointer stored;
    ByteView bytes; // valid during the callback only
};

enum class ScanOrder {
    // Page by page, slot by slot, each row at its identity.
    ByIdentity,
    // Page by page, slot by slot, each row where its bytes are stored: the
    // order in which readers that walk the pages without following overflow
    // pointers (mdb-export) see the rows.
    ByStorage,
};

// Calls `visit` for every live row on the pages of the table's owned-pages
// map. Deleted slots and moved-row data are skipped, overflow pointers are
// followed one hop (a pointer leading to another pointer, or to data another
// pointer leads to, is damage). Map pages that are not data pages of this
// table are not its rows and are passed over. Throws CorruptDatabase.
void scanTable(const PageFile& file, const TableDefinition& table,
               const std::function<void(const ScannedRow&)>& visit,
               ScanOrder order = ScanOrder::ByIdentity);

// The same in identity order, also showing each of the table's data pages to
// `page` before its rows are visited, for callers that need to see every
// page once and would otherwise read them all a second time.
class DataPage;
void scanTable(const PageFile& file, const TableDefinition& table,
               const std::function<void(const DataPage&)>& page,
               const std::function<void(const ScannedRow&)>& visit);

} // namespace jet4
