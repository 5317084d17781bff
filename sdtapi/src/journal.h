#pragma once

#include <filesystem>
#include <string_view>

namespace sdtapi_sim {

// Appends `line` and a line feed to the journal file in one write, so lines
// from processes sharing the file never interleave. A journal that cannot be
// written is skipped: the simulated reader works on without it.
void appendJournalLine(const std::filesystem::path& journal, std::string_view line);

} // namespace sdtapi_sim
