/*
 * Builds the connection strings given to the engine for clearing and compaction, quoting a path or
 * password only where its text would otherwise break the key=value list.
 */
#include "dbtool/core/connection_strings.h"

namespace dbtool {

namespace {

constexpr const char* kProvider = "Provider=Microsoft.Jet.OLEDB.4.0;";

bool needsQuotes(const std::string& value) {
    if (value.empty()) {
        return false;
    }
    // A value containing ';' or a quote, or with a space at either end, needs quotes; an empty
    // value stays bare.
    return value.find_first_of(";'\"") != std::string::npos || value.front() == ' ' ||
           value.back() == ' ';
}

// OLE DB's rule: a value in single quotes with each of its own quotes doubled.
std::string quoted(const std::string& value) {
    // Example: a'b becomes 'a''b'.
    std::string out = "'";
    for (char c : value) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

std::string plainOrQuoted(const std::string& value) {
    return needsQuotes(value) ? quoted(value) : value;
}

} // namespace

std::string clearingConnectionString(const std::filesystem::path& database,
                                     const std::string& password) {
    return std::string(kProvider) + "Data Source=" + plainOrQuoted(database.string()) +
           ";Persist Security Info=False;Jet OLEDB:Database Password=" + plainOrQuoted(password);
}

std::string compactionConnectionString(const std::filesystem::path& file,
                                       const std::string& password) {
    // Compaction always quotes the password, so an empty one becomes ''; the path is quoted only
    // when needed.
    return std::string(kProvider) + "Jet OLEDB:Database Password=" + quoted(password) +
           ";Data Source=" + plainOrQuoted(file.string());
}

} // namespace dbtool
