#pragma once

#include "jet4/page_file.h"
#include "jet4/table_definition.h"

#include <string_view>

namespace jet4 {

// Reads the table definition whose chain starts at `first`: follows the
// continuation pages (a loop or a non-TDEF page is damage), concatenates
// them and parses every block. Throws CorruptDatabase naming the table
// (`nameForMessages`) and the page or offset where the definition fails.
TableDefinition readTableDefinition(const PageFile& file, PageNumber first,
                                    std::string_view nameForMessages);

} // namespace jet4
