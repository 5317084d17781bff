#pragma once

// The edit that removes some rows of a table (a cascade reached them), made
// in an overlay: each row's slot is marked deleted and its bytes zeroed, as
// are its moved data and its long values; every index is rebuilt without
// its entries on the pages it had; the row count and index statistics
// follow. Every page it changes is first shown to be the table's alone.
#include "check/check_ledger.h"
#include "jet4/page_file.h"
#include "jet4/table_definition.h"
#include "util/page_overlay.h"

#include <cstdint>
#include <set>

namespace jet4 {

// `rows`: raw row identities, as index entries give them. Returns how many
// were removed. Throws CorruptDatabase (the overlay is then to be
// discarded) when a row or index cannot be read whole or reaches into
// another object, Jet4Error when an index would need more pages than it
// has.
std::uint32_t removeRows(const PageFile& file, const TableDefinition& table,
                         const std::set<std::uint32_t>& rows, const PageLedger& ledger,
                         PageOverlay& overlay);

} // namespace jet4
