#pragma once

#include "profile/profile_document.h"

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

// Key-by-key access to classic INI files with the semantics of the Windows
// profile-string functions (their wide-character forms), which the settings
// files of our programs were always read and written with.
//
// Every call opens and reads the file anew: there is no in-memory copy, so a
// change made by another program is seen by the next read.
//
// Encoding: a file that begins with a UTF-16 byte order mark is UTF-16; any
// other file is in the system ANSI code page (GBK), or in UTF-8 where the
// caller asks for it.
namespace profile {

// Longest value a read returns, in UTF-16 code units; longer values are cut.
inline constexpr std::size_t kMaxValueLength = 2047;

// Files larger than this are not read at all (they read as missing), so a
// hostile file cannot make us allocate without bound. Writes refuse them too,
// and refuse to make a file larger.
inline constexpr std::size_t kMaxFileSize = 1024 * 1024;

class ProfileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads `key` in `section` (both matched without regard to ASCII letter case).
// A missing or unreadable file, section or key gives `defaultValue`; a key that
// is present with an empty value gives the empty string.
std::u16string readProfileString(const std::filesystem::path& file, std::u16string_view section,
                                 std::u16string_view key, std::u16string_view defaultValue,
                                 PlainEncoding plain = PlainEncoding::Ansi);

// Reads the whole file once, for callers that look up many keys in one go.
// A missing, unreadable or oversized file gives an empty document.
ProfileDocument loadProfile(const std::filesystem::path& file,
                            PlainEncoding plain = PlainEncoding::Ansi);

// readProfileString on an already loaded document.
std::u16string profileString(const ProfileDocument& document, std::u16string_view section,
                             std::u16string_view key, std::u16string_view defaultValue);

// Sets `key` in `section` to `value` (see ProfileDocument::setValue for which
// line changes or is added; every other byte of the file stays as it was).
// Throws ProfileWriteError (message names the file and the reason) when the
// file cannot be written.
//
// A missing file is created in `plain` encoding (the ANSI code page by
// default) with CR LF line ends; an existing one keeps its encoding and byte
// order mark. The new content is written beside the file, flushed to disk and
// moved into place, so the file is at every moment the old or the new one,
// also across a crash; the file keeps its permissions (and owner, where the
// process may set it), and a symbolic link stays a link to the changed file.
//
// Refused: a file whose owner has no write permission, which stands for the
// read-only mark and is honoured even for root; a file or folder this process
// may not change; anything but a regular file or a symbolic link to one; a
// file over kMaxFileSize before or after the change; names and values that
// would not read back (line breaks, see ProfileDocument::setValue).
//
// Writes within one process are serialised, so concurrent writes of
// different keys all arrive; a write by another process between this one's
// read and its move into place is lost, as the last writer wins.
void writeProfileString(const std::filesystem::path& file, std::u16string_view section,
                        std::u16string_view key, std::u16string_view value,
                        PlainEncoding plain = PlainEncoding::Ansi);

// Takes `key` out of `section` (ProfileDocument::removeEntry), as the Windows
// function does when given no value, written back the way writeProfileString
// writes and refused alike. A file without the key, or no file at all, is
// left untouched. True when the key was there.
bool deleteProfileKey(const std::filesystem::path& file, std::u16string_view section,
                      std::u16string_view key);

// Makes `copy` a user's own copy of the shared file `source`: the bytes a
// read of `source` sees (nothing, for a missing, unreadable or oversized
// one), in a new file only its owner may read and write (0600). Missing
// folders on the way to it are made private (0700) as well. An existing
// `copy`, whatever it is, is left alone: the user's own file, once made, is
// never replaced by the shared one. The copy appears whole or not at all.
// Throws ProfileWriteError (naming `copy`) when it cannot be made.
void createPrivateCopy(const std::filesystem::path& source, const std::filesystem::path& copy);

} // namespace profile
