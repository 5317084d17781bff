#pragma once

// What every edit of a table's rows shares: its definition's counters and
// the global usage map it marks freed pages in.
#include "check/check_ledger.h"
#include "format/table_definition_layout.h"
#include "jet4/page_file.h"
#include "jet4/table_definition.h"
#include "jet4/usage_map.h"
#include "util/page_overlay.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace jet4 {

// Writes `value` at `offset` of the definition's concatenated buffer, on
// whichever page of its chain that lies.
void putDefinitionU32(PageOverlay& overlay, const TableDefinition& table, std::size_t offset,
                      std::uint32_t value);

// The global map, read to have freed pages marked in it. One whose bitmap
// pointers lead nowhere, or to another map's page, cannot take that safely,
// and a compaction builds it anew: CorruptDatabase naming `table`.
GlobalUsageMap writableGlobalMap(const PageFile& file, const PageLedger& ledger,
                                 const std::string& table);

} // namespace jet4
