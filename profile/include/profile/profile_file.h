#pragma once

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
// other file is in the system ANSI code page (GBK).
namespace profile {

// Longest value a read returns, in UTF-16 code units; longer values are cut.
inline constexpr std::size_t kMaxValueLength = 2047;

// Reads `key` in `section` (both matched without regard to ASCII letter case).
// A missing or unreadable file, section or key gives `defaultValue`; a key that
// is present with an empty value gives the empty string.
std::u16string readProfileString(const std::filesystem::path& file, std::u16string_view section,
                                 std::u16string_view key, std::u16string_view defaultValue);

} // namespace profile
