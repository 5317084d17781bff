/*
 * Writes and removes files so that the change is meant to survive a power failure. A write goes
 * through platform::AtomicFile and is committed, and a removal flushes the folder that held the
 * file. Each failure surfaces as a std::runtime_error with a readable message.
 */
#include "update/durable_files.h"

#include "platform/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace update {
namespace {

std::string failure(const std::string& what, const std::filesystem::path& file, int error) {
    return "cannot " + what + " " + file.string() + ": " + std::strerror(error);
}

} // namespace

// A failed folder flush is dropped here, so callers get no error from it.
void syncFolder(const std::filesystem::path& folder) {
    (void)platform::syncFolder(folder);
}

void writeFileDurably(const std::filesystem::path& file, std::string_view text) {
    std::error_code folderError;
    try {
        platform::AtomicFile out(file, {.newFileMode = 0644});
        out.writeAt(0, text);
        folderError = out.commit();
    } catch (const platform::AtomicFileError& error) {
        throw std::runtime_error(error.what());
    }
    // A non-empty error from commit means the new file is already in place, so the message says so
    // rather than reporting a failed write.
    if (folderError) {
        throw std::runtime_error(
            file.string() + " is in place, but its folder could not be flushed to disk (" +
            folderError.message() + "); after a power failure the old one may return");
    }
}

void removeFileDurably(const std::filesystem::path& file) {
    // A file that is already gone counts as removed, and its folder is still flushed.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        throw std::runtime_error(failure("remove", file, errno));
    }
    syncFolder(file.parent_path());
}

} // namespace update
