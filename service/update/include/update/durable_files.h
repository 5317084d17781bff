#pragma once

#include <filesystem>
#include <string_view>

// The small files the installer keeps in the program folder (the swap
// journal, the highest version installed) must be either the old or the new
// text after a crash or a power cut, never a torn mix.
namespace update {

// Writes `text` to a temporary file beside `file`, flushes it to disk,
// renames it over `file` and flushes the folder (platform/atomic_file.h).
// Throws std::runtime_error saying what failed; the temporary file does not
// stay behind. When only the folder flush failed, `file` holds the new text
// already and the message says so.
void writeFileDurably(const std::filesystem::path& file, std::string_view text);

// Flushes a folder's entries (renames, new and removed names) to disk. Errors
// are ignored: the swap's renames are undone from its journal, which
// writeFileDurably has made durable, and a swap stopped half-way for a
// folder that would not flush would leave more to undo, not less.
void syncFolder(const std::filesystem::path& folder);

// Removes `file` and flushes its folder; a missing file is no error. Throws
// std::runtime_error when the name stays.
void removeFileDurably(const std::filesystem::path& file);

} // namespace update
