#include "platform/port_listener.h"
#include "platform/posix/proc_net_tcp.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

using posix::ProcNetTcpEntry;

// Adds the inodes of the sockets listening on `port` in one table. False when
// the table cannot be read whole or holds a line that is no entry: a socket
// missed there could be a foreign listener.
bool addListeners(const char* table, std::uint16_t port, std::vector<std::uint64_t>& inodes) {
    std::ifstream in(table);
    if (!in) {
        return false;
    }
    char line[1100];
    bool first = true;
    while (in.getline(line, sizeof line)) {
        const std::string_view text(line, std::char_traits<char>::length(line));
        if (first && posix::isProcNetTcpHeading(text)) {
            first = false;
            continue;
        }
        first = false;
        const auto entry = posix::parseProcNetTcpLine(text);
        if (!entry) {
            return false;
        }
        if (entry->listening() && entry->local.port == port) {
            inodes.push_back(entry->inode);
        }
    }
    // A line too long for the buffer stops with the failure bit before the end.
    return in.eof() && !in.bad();
}

// The inodes of the sockets among the open files of `pid`; false when they
// cannot be read.
bool socketsOf(pid_t pid, std::vector<std::uint64_t>& inodes) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) {
        return false;
    }
    while (const dirent* entry = ::readdir(directory)) {
        char target[64];
        const ssize_t length =
            ::readlinkat(::dirfd(directory), entry->d_name, target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
            continue; // ".", "..", or a link to a long path: no socket
        }
        if (const auto inode = posix::socketInodeOfLink(
                std::string_view(target, static_cast<std::size_t>(length)))) {
            inodes.push_back(*inode);
        }
    }
    ::closedir(directory);
    return true;
}

} // namespace

PortListener whoListensOn(std::uint16_t port, pid_t pid) {
    std::vector<std::uint64_t> listening;
    if (!addListeners("/proc/net/tcp", port, listening)) {
        return PortListener::Unknown;
    }
    // Without IPv6 in the kernel there is no second table, and no listener in it.
    if (::access("/proc/net/tcp6", F_OK) == 0 && !addListeners("/proc/net/tcp6", port, listening)) {
        return PortListener::Unknown;
    }
    if (listening.empty()) {
        return PortListener::None;
    }
    std::vector<std::uint64_t> held;
    if (!socketsOf(pid, held)) {
        return PortListener::Unknown;
    }
    const bool allHeld =
        std::all_of(listening.begin(), listening.end(), [&held](std::uint64_t inode) {
            return inode != 0 && std::find(held.begin(), held.end(), inode) != held.end();
        });
    return allHeld ? PortListener::Process : PortListener::Other;
}

} // namespace platform
