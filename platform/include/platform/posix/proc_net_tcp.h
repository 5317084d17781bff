#pragma once

#include "platform/socket_owner.h"

#include <cstdint>
#include <optional>
#include <string_view>

// Linux's TCP socket tables, /proc/net/tcp and /proc/net/tcp6, one line per
// socket of the network namespace:
//
//   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
//    0: 0100007F:2329 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 41871
//    ...
//
// An address is 8 (IPv4) or 32 (IPv6) hex digits, a colon and the port in 4
// hex digits; "st" is the kernel's TCP state (0A listening); "uid" the
// socket's owner; the inode names the socket among a process's open files
// ("socket:[41871]"). Each line is checked field by field; a line that does
// not have the expected shape is no entry, never half used.
namespace platform::posix {

inline constexpr std::uint8_t kTcpListen = 0x0A;

struct ProcNetTcpEntry {
    TcpEndpoint local;
    TcpEndpoint remote;
    std::uint8_t state = 0;
    UserId owner = 0;
    std::uint64_t inode = 0;

    bool listening() const { return state == kTcpListen; }
};

// The entry a table line describes; nullopt for the heading and for any line
// that is not one (wrong field count, bad digits, too long).
std::optional<ProcNetTcpEntry> parseProcNetTcpLine(std::string_view line);

// Whether `line` is the table's heading.
bool isProcNetTcpHeading(std::string_view line);

// The inode of a link target in /proc/<pid>/fd that names a socket
// ("socket:[41871]"); nullopt for any other target.
std::optional<std::uint64_t> socketInodeOfLink(std::string_view target);

// Whether a socket in `state` has an owner to speak of: a connection that is
// closing down (TIME_WAIT) or half open (a request not yet accepted) is
// listed with user 0 or the listener's, which says nothing about who made
// it.
bool stateHasOwner(std::uint8_t state);

// Looks for one socket, line by line, as the table is read.
class ProcNetTcpSearch {
public:
    ProcNetTcpSearch(const TcpEndpoint& local, const TcpEndpoint& remote)
        : local_(local), remote_(remote) {}

    // One line, without its line break.
    void addLine(std::string_view line);
    // The owner when exactly one line lists the socket in a state that has
    // an owner; nothing otherwise, two lines that disagree included.
    std::optional<UserId> owner() const;

private:
    TcpEndpoint local_;
    TcpEndpoint remote_;
    int matches_ = 0;
    UserId owner_ = 0;
    bool ownerless_ = false;
};

// The whole text at once.
std::optional<UserId> ownerInProcNetTcp(std::string_view table, const TcpEndpoint& local,
                                        const TcpEndpoint& remote);

} // namespace platform::posix
