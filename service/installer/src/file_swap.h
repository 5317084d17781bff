#pragma once

#include "update/swap_journal.h"
#include "update/update_info.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace installer {

// Moves every staged file into the program folder with one rename each,
// keeping each previous file in the backup folder (a second name, made
// before the rename, so the previous file never leaves the disk). The journal
// goes to disk before the first rename; `journal` holds it from then on, so
// the caller knows whether there is anything to undo. `afterStep` is called
// once the journal is written (0) and after each rename (1, 2, ...). Throws
// std::runtime_error saying what failed.
void swapFiles(const std::filesystem::path& programDirectory, const update::UpdateInfo& info,
               const std::function<void(std::size_t renamed)>& afterStep,
               const std::function<void(const std::string&)>& log,
               std::optional<update::SwapJournal>& journal);

} // namespace installer
