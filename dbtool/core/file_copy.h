#pragma once

#include "dbtool/core/step_result.h"

#include <filesystem>
#include <functional>

namespace dbtool {

// Looks at the complete copy, under its temporary name, before it takes
// the target's place.
using CopyCheck = std::function<StepResult(const std::filesystem::path& copy)>;

// Copies `source` over `target` so that `target` is at every moment either
// its old content or the complete copy: the copy is written under a
// temporary name in the target's folder, flushed to disk, shown to `check`
// (when given) and then renamed into place. A copy that fails half-way
// (disk full, target not writable, source unreadable) or that `check`
// refuses leaves the previous file as it was and no temporary file behind.
// A target that does not exist yet is created. Source and target must be
// regular files, not links (see regular_files.h).
StepResult copyFileReplacing(const std::filesystem::path& source,
                             const std::filesystem::path& target, const CopyCheck& check = {});

// Renames `from` onto `to` (replacing a file there) in one step and flushes
// the folder, so the new name survives a power loss. Fails, with both names
// as they were, when the rename fails.
StepResult renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file if there is one; whether that worked is of no interest to
// the callers (a leftover is removed by the next run).
void removeQuietly(const std::filesystem::path& file);

} // namespace dbtool
