#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// One line of Linux's TCP socket tables, /proc/net/tcp and /proc/net/tcp6:
//
//   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
//    0: 0100007F:2329 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 41871
//    ...
//
// The local address is 8 (IPv4) or 32 (IPv6) hex digits, a colon and the port
// in 4 hex digits; "st" 0A is a listening socket; the inode names the socket
// among a process's open files ("socket:[41871]").
namespace platform::posix {

struct ProcNetTcpEntry {
    std::uint16_t localPort = 0;
    bool listening = false;
    std::uint64_t inode = 0;
};

// The entry a table line describes; nullopt for the heading and for any line
// that is not one (wrong field count, bad digits, too long).
std::optional<ProcNetTcpEntry> parseProcNetTcpLine(std::string_view line);

// Whether `line` is the table's heading.
bool isProcNetTcpHeading(std::string_view line);

// The inode of a link target in /proc/<pid>/fd that names a socket
// ("socket:[41871]"); nullopt for any other target.
std::optional<std::uint64_t> socketInodeOfLink(std::string_view target);

} // namespace platform::posix
