#pragma once

#include <array>
#include <cstdint>
#include <optional>

// Who is at the other end of a TCP connection on this machine. Loopback is
// shared by every account of a workstation, so a service that hands out
// personal data asks this before it serves a connection.
namespace platform {

using UserId = std::uint32_t;

// One end of a TCP connection.
struct TcpEndpoint {
    bool ipv6 = false;
    // In network byte order; an IPv4 address takes the first 4 bytes.
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;

    friend bool operator==(const TcpEndpoint&, const TcpEndpoint&) = default;
};

// The user this process acts as (its effective user id).
UserId effectiveUser();

// The owner of the socket at the other end of the connected TCP socket
// `socketDescriptor`, when that socket lives on this machine in this
// network namespace (loopback). Nothing when it cannot be determined: the
// other end is elsewhere, already gone or only a closing remnant that no
// longer has an owner, or the system will not say.
std::optional<UserId> peerSocketOwner(std::intptr_t socketDescriptor);

// Where tcpSocketOwner() looks.
enum class SocketOwnerSource {
    Any,         // the kernel's socket diagnostics, else the socket table
    Diagnostics, // the kernel's socket diagnostics only (Linux: NETLINK_SOCK_DIAG)
    SocketTable, // the socket table only (Linux: /proc/net/tcp and tcp6)
};

// The owner of the TCP socket whose own end is `local` and whose other end
// is `remote`, matched on all four values; nothing as above.
std::optional<UserId> tcpSocketOwner(const TcpEndpoint& local, const TcpEndpoint& remote,
                                     SocketOwnerSource source = SocketOwnerSource::Any);

} // namespace platform
