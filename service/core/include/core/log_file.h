#pragma once

#include "core/log_encoding.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace core {

// What a new line needs to know about the log already on disk. Only the first
// and last bytes are read, so the cost does not grow with the log.
struct LogFileState {
    LogEncoding encoding = LogEncoding::Ansi;
    // The last line has no line end yet, so CR LF must come before the new one.
    bool lastLineOpen = false;
};

// A missing file (or folder) is a log not started yet. Throws std::runtime_error
// when the file is there but cannot be read.
LogFileState inspectLogFile(const std::filesystem::path& file);

// Creates `folder` and its missing parents, each private to the user (0700).
// Returns the first error; the caller decides whether it matters.
std::error_code createPrivateFolders(const std::filesystem::path& folder);

// Appends `bytes` with one write to the end of `file`, creating it private to
// the user (0600). Throws std::runtime_error naming the file when it cannot be
// created or written; `folderError` (from createPrivateFolders) explains a
// missing folder.
void appendToLogFile(const std::filesystem::path& file, std::string_view bytes,
                     std::error_code folderError = {});

} // namespace core
