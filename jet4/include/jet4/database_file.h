#pragma once

#include "jet4/database_header.h"
#include "jet4/page_file.h"

#include <filesystem>
#include <string_view>

namespace jet4 {

struct ConnectionString;

// A Jet 4 database opened for reading after every check that can be made
// up front: the file is a Jet 4 database in clear, its first pages are what
// they must be, and the caller knows its password.
class DatabaseFile {
public:
    // `passwordUtf8` empty = no password. Throws NotJet4Database (another
    // format, or not a whole number of pages), CorruptDatabase, FileError,
    // or WrongPassword when the database has a password and this is not it
    // (a database without one opens whatever password is given, as in Jet).
    DatabaseFile(const std::filesystem::path& path, std::string_view passwordUtf8);
    explicit DatabaseFile(const ConnectionString& connection);

    const PageFile& pages() const { return pages_; }
    const DatabaseHeader& header() const { return header_; }

private:
    PageFile pages_;
    DatabaseHeader header_;
};

} // namespace jet4
