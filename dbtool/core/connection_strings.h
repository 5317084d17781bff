#pragma once

#include <filesystem>
#include <string>

namespace dbtool {

// The connection string that clearing runs its statements over: the
// records database in the program's folder, password unquoted as the
// provider has always been given it here. A password or path that would
// break the string (a ';' or a quote in it, spaces at its ends) is put in
// quotes, so whatever the settings hold, the string means the same.
std::string clearingConnectionString(const std::filesystem::path& database,
                                     const std::string& password);

// Source or destination of a compaction: the password in single quotes,
// then the file.
std::string compactionConnectionString(const std::filesystem::path& file,
                                       const std::string& password);

} // namespace dbtool
