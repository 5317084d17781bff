#pragma once

#include <filesystem>
#include <string>

namespace dbtool {

// The settings file beside the program.
inline constexpr const char* kSettingsFileName = "compress.ini";

// The password both reader databases are protected with, in UTF-8: key
// Password in section [Database] of compress.ini in `programFolder` (GBK, or
// UTF-16 with a byte order mark, like our other settings files), or
// kelpie7391, the password the databases are shipped with, when the file or
// the key is missing. A key present with an empty value means no password.
// It is a secret: never log it or show it.
std::string databasePassword(const std::filesystem::path& programFolder);

} // namespace dbtool
