#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace jet4 {

// The parts of an OLE DB connection string for the Jet 4 provider that the
// engine uses, e.g.
//   Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/srv/kvo.mdb;
//   Jet OLEDB:Database Password='secret'
struct ConnectionString {
    std::string provider;                // as written, trimmed
    std::filesystem::path dataSource;    // the .mdb file
    std::optional<std::string> password; // UTF-8; nothing when absent or empty
};

// Reads `text` by OLE DB's rules: key=value pairs separated by ';', keys
// compared without regard to case ("==" stands for '=' in a key), unquoted
// values trimmed, a value in single or double quotes may hold ';' and its own
// quote doubled, and a key given twice counts with its last value. Properties
// other than the three above are accepted and ignored. Throws
// BadConnectionString when the text cannot be read, the provider is not
// Microsoft.Jet.OLEDB.4.0 or there is no Data Source; the message never
// contains a value other than the provider's.
ConnectionString parseConnectionString(std::string_view text);

} // namespace jet4
