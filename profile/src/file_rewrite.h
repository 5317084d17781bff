#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Whole-file rewrites for profile writes: what the file holds now, and the new
// content moved into its place in one step. Every failure throws
// ProfileWriteError with a message that names the file as the caller gave it.
namespace profile::detail {

struct FileToRewrite {
    // Where the content really is: a symbolic link is followed, so that the
    // rewrite replaces the file it points to and the link stays a link.
    std::filesystem::path path;
    // The current content; nothing for a file that does not exist yet.
    std::optional<std::string> bytes;
};

// Refuses a file that exists but must not or cannot be rewritten: one marked
// read-only (its owner has no write permission), one this process may not
// change, anything but a regular file, a link to nothing, a file larger than
// `maxSize` or one that cannot be read.
FileToRewrite readForRewrite(const std::filesystem::path& file, std::size_t maxSize);

// Writes `bytes` to a temporary file beside `target`, flushes it to disk,
// moves it over `target` and flushes the folder. An existing target's
// permissions (and owner, where the process may set them) carry over; a new
// file gets the usual 0666 less the umask. The temporary file is removed when
// any step before the move fails.
void replaceFile(const std::filesystem::path& target, std::string_view bytes,
                 const std::filesystem::path& shownName);

// Makes `folder` and any missing folder above it, each closed to other users
// (0700). Existing folders are left as they are.
void makePrivateFolders(const std::filesystem::path& folder,
                        const std::filesystem::path& shownName);

// Creates `target` with `bytes` and exactly `mode`, written beside it and
// flushed first, so it appears whole. Returns false, changing nothing, when
// something already has that name (also one made meanwhile by another
// process).
bool createFileOnce(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                    const std::filesystem::path& shownName);

} // namespace profile::detail
