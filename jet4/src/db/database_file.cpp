#include "jet4/database_file.h"

#include "jet4/connection_string.h"
#include "jet4/errors.h"
#include "platform/posix/unique_fd.h"

#include <array>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jet4 {
namespace {

// A Jet 3 file (2 KiB pages) or a damaged one fails the page-size check
// before its header is read; its header, when there is one, says better what
// the file is, so that message wins.
void explainBadLength(const std::filesystem::path& path) {
    // Opened as PageFile opens it, so a pipe under the name cannot block
    // here either; only a regular file has a header to explain.
    const platform::posix::UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return;
    }
    // Enough for the magic, the engine name and the version byte.
    std::array<std::uint8_t, 0x15> head{};
    if (::pread(fd.get(), head.data(), head.size(), 0) == static_cast<ssize_t>(head.size())) {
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
