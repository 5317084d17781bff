#pragma once

#include "profile/profile_document.h"

#include <cstddef>
#include <filesystem>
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
// hostile file cannot make us allocate without bound.
inline constexpr std::size_t kMaxFileSize = 1024 * 1024;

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

} // namespace profile
