#include "jet4/database_file.h"

#include "jet4/connection_string.h"
#include "jet4/errors.h"

#include <array>
#include <cstdint>
#include <fstream>

namespace jet4 {
namespace {

// A Jet 3 file (2 KiB pages) or a damaged one fails the page-size check
// before its header is read; its header, when there is one, says better what
// the file is, so that message wins.
void explainBadLength(const std::filesystem::path& path) {
    // Enough for the magic, the engine name and the version byte.
    std::array<std::uint8_t, 0x15> head{};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    if (in.gcount() == static_cast<std::streamsize>(head.size())) {
        DatabaseHeader::checkFormat(head, path.string());
    }
}

PageFile openPages(const std::filesystem::path& path) {
    try {
        return PageFile(path);
    } catch (const NotJet4Database&) {
        explainBadLength(path);
        throw;
    }
}

} // namespace

DatabaseFile::DatabaseFile(const std::filesystem::path& path, std::string_view passwordUtf8)
    : pages_(openPages(path)), header_(pages_) {
    // Jet checks a password only where the database has one: a password
    // given for an unprotected database opens it, so a tool that always
    // passes its configured password works on both kinds.
    if (header_.password() && !header_.passwordMatches(passwordUtf8)) {
        throw WrongPassword();
    }
}

DatabaseFile::DatabaseFile(const ConnectionString& connection)
    : DatabaseFile(connection.dataSource, connection.password.value_or(std::string{})) {}

} // namespace jet4
