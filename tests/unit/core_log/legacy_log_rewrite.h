#pragma once

#include <QString>
#include <filesystem>

// The activity log writer as it used to be: read the whole log into a list of
// lines, add the entry, write the whole list back. Kept as the reference the
// appending writer must match byte for byte, and as the peer in benchmarks.
namespace legacy {

// Adds `entry` ("<timestamp>: <text>") as one list item, inner line breaks as
// typed, and saves every item followed by CR LF in the encoding the file had
// (ANSI when it had no byte order mark or did not exist).
void rewriteLog(const std::filesystem::path& file, const QString& entry);

// Loads and saves the log unchanged, as the old writer did on its next call
// before adding: line breaks inside an earlier entry settle into CR LF.
void resaveLog(const std::filesystem::path& file);

} // namespace legacy
