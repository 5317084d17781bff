#pragma once

#include "core/log_encoding.h"
#include "core/log_privacy.h"

#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

namespace platform {
class FileChangeWatch;
}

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

// The usual case, a log that exists and may be read and written, through one
// handle for the inspection and every append after it. The handle is kept
// between lines: sameAsLastUse() tells with one look at the path whether the
// file is still the one this handle wrote to last, so that a log moved,
// deleted, replaced, cut short or added to by someone else is inspected again
// (or made anew) before the next line, exactly as if it were opened afresh.
class OpenLogFile {
public:
    // Opens an existing log for reading and appending; isOpen() is false when
    // it is missing or may not be opened so (the step-by-step path then tells
    // which step fails).
    explicit OpenLogFile(std::filesystem::path file);
    ~OpenLogFile();
    OpenLogFile(const OpenLogFile&) = delete;
    OpenLogFile& operator=(const OpenLogFile&) = delete;

    bool isOpen() const;
    // As makeLogFilePrivate.
    LogPrivacy makePrivate() const;
    // As inspectLogFile; throws std::runtime_error when reading fails.
    LogFileState inspect();
    // As appendToLogFile; the file stays open.
    void append(std::string_view bytes);
    // Whether the path still names this file, as large as inspect() found it
    // plus what append() added since, and still private to this user (0600 or
    // tighter, ours). False as well when it cannot be told.
    bool sameAsLastUse() const;
    // Has `watch` report changes to this very file; false when it cannot.
    bool watchWith(platform::FileChangeWatch& watch) const;

private:
    struct Handle;
    std::filesystem::path file_;
    std::unique_ptr<Handle> handle_;
};

} // namespace core
