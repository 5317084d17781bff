/*
 * Finds the user that owns a TCP socket given its local and remote endpoints, through a netlink
 * sock_diag query, by scanning /proc/net/tcp or tcp6 with ProcNetTcpSearch, or both, as
 * SocketOwnerSource selects. peerSocketOwner takes a connected descriptor, reads both endpoints,
 * and asks for the owner of the socket at the other end, which is found only when that socket is
 * on this machine. A failed call, a malformed answer, no match, several matches or a state without
 * owner all give no owner rather than a guess.
 */
#include "platform/posix/proc_net_tcp.h"
#include "platform/posix/unique_fd.h"
#include "platform/socket_owner.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

using posix::UniqueFd;

// The kernel answers a diagnostics request while it is being sent; this
// only bounds a system that does not.
constexpr int kDiagnosticsWaitMs = 1000;
// The socket table of a busy machine runs to some megabytes; beyond this
// something is wrong and the owner counts as unknown.
constexpr std::size_t kMaxTableBytes = 64 * 1024 * 1024;
// Lines are under 200 bytes; a longer one is not a socket line.
constexpr std::size_t kMaxLineBytes = 1024;

// The address is copied out with memcpy rather than cast; its bytes stay in network order, as the
// table parser produces them, and the port turns into host order. Any other family, such as
// AF_UNIX, gives nothing.
std::optional<TcpEndpoint> endpointOf(const sockaddr_storage& address) {
    TcpEndpoint endpoint;
    if (address.ss_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &address, sizeof in);
        std::memcpy(endpoint.address.data(), &in.sin_addr, 4);
        endpoint.port = ntohs(in.sin_port);
        return endpoint;
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &address, sizeof in6);
        endpoint.ipv6 = true;
        std::memcpy(endpoint.address.data(), &in6.sin6_addr, 16);
        endpoint.port = ntohs(in6.sin6_port);
        return endpoint;
    }
    return std::nullopt;
}

// The diagnostics request wants ports in network order; for IPv4 only the first 4 of the 16
// address bytes are set, and the rest stay zero.
inet_diag_sockid socketId(const TcpEndpoint& local, const TcpEndpoint& remote) {
    inet_diag_sockid id{};
    id.idiag_sport = htons(local.port);
    id.idiag_dport = htons(remote.port);
    const std::size_t length = local.ipv6 ? 16 : 4;
    std::memcpy(id.idiag_src, local.address.data(), length);
    std::memcpy(id.idiag_dst, remote.address.data(), length);
    // No cookie: the socket is found by its addresses alone.
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return id;
}

// Only the ports and the family's address bytes are compared; the interface and cookie are not.
bool sameSocket(const inet_diag_sockid& a, const inet_diag_sockid& b, bool ipv6) {
    const std::size_t length = ipv6 ? 16 : 4;
    return a.idiag_sport == b.idiag_sport && a.idiag_dport == b.idiag_dport &&
           std::memcmp(a.idiag_src, b.idiag_src, length) == 0 &&
           std::memcmp(a.idiag_dst, b.idiag_dst, length) == 0;
}

// One exact lookup (SOCK_DIAG_BY_FAMILY without NLM_F_DUMP) through the
// kernel's socket diagnostics.
std::optional<UserId> ownerByDiagnostics(const TcpEndpoint& local, const TcpEndpoint& remote) {
    // If sock_diag is not available the socket cannot be made, and the caller may fall back to the
    // table.
    const UniqueFd netlink(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!netlink.valid()) {
        return std::nullopt;
    }
    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 body;
    };
    Request request{};
    constexpr std::uint32_t kSequence = 1;
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = kSequence;
    request.body.sdiag_family = local.ipv6 ? AF_INET6 : AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    // All state bits are set so the kernel reports the socket in any state; the state is judged
    // afterwards with stateHasOwner.
    request.body.idiag_states = ~0U;
    request.body.id = socketId(local, remote);

    // A zeroed nl_pid addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const ssize_t sent = ::sendto(netlink.get(), &request, sizeof request, 0,
                                  reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    if (sent != static_cast<ssize_t>(sizeof request)) {
        return std::nullopt;
    }

    pollfd ready{netlink.get(), POLLIN, 0};
    int polled;
    do {
        polled = ::poll(&ready, 1, kDiagnosticsWaitMs);
    } while (polled < 0 && errno == EINTR);
    // Zero means the wait timed out, and a negative value means poll failed for another reason.
    if (polled <= 0) {
        return std::nullopt;
    }
    std::array<char, 8192> buffer;
    sockaddr_nl sender{};
    socklen_t senderLength = sizeof sender;
    // MSG_DONTWAIT is used since poll reported data. No extensions are requested (idiag_ext is
    // zero), so one answer fits in 8192 bytes.
    const ssize_t received = ::recvfrom(netlink.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                        reinterpret_cast<sockaddr*>(&sender), &senderLength);
    // Only the kernel's word counts: another process may send to this port.
    if (received <= 0 || senderLength != sizeof sender || sender.nl_pid != 0) {
        return std::nullopt;
    }
    // The answer is one message: the socket's description, or an error
    // when there is no such socket.
    nlmsghdr header{};
    // When no socket matches, the kernel answers with NLMSG_ERROR, whose type fails the check
    // below.
    if (static_cast<std::size_t>(received) < sizeof header) {
        return std::nullopt;
    }
    std::memcpy(&header, buffer.data(), sizeof header);
    // The length must lie within what was received and must cover the header plus an
    // inet_diag_msg. The sequence and type must also be those of the request.
    if (header.nlmsg_len > static_cast<std::size_t>(received) ||
        header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)) || header.nlmsg_seq != kSequence ||
        header.nlmsg_type != SOCK_DIAG_BY_FAMILY) {
        return std::nullopt;
    }
    inet_diag_msg found{};
    std::memcpy(&found, buffer.data() + NLMSG_HDRLEN, sizeof found);
    // The answer must describe the very socket asked for, in a state that has an owner.
    if (found.idiag_family != request.body.sdiag_family ||
        !sameSocket(found.id, request.body.id, local.ipv6) ||
        !posix::stateHasOwner(found.idiag_state)) {
        return std::nullopt;
    }
    return found.idiag_uid;
}

// Reads the table line by line, so its size costs time but not memory.
std::optional<UserId> ownerBySocketTable(const TcpEndpoint& local, const TcpEndpoint& remote) {
    // The table is chosen by family; IPv4 and IPv6 sockets are listed apart.
    const char* table = local.ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp";
    const UniqueFd file(::open(table, O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return std::nullopt;
    }
    posix::ProcNetTcpSearch search(local, remote);
    std::array<char, 64 * 1024> chunk;
    std::string line;
    bool overlong = false;
    std::size_t total = 0;
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::size_t>(got);
        // With 64 KiB reads, the read that takes the total past 64 MiB ends the search with no
        // owner.
        if (total > kMaxTableBytes) {
            return std::nullopt;
        }
        // A line split between two reads is joined up in line, since it is cleared only at a
        // newline.
        for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
            const char c = chunk[i];
            if (c == '\n') {
                if (!overlong) {
                    search.addLine(line);
                }
                line.clear();
                overlong = false;
            } else if (line.size() < kMaxLineBytes) {
                line += c;
            } else {
                overlong = true;
            }
        }
    }
    // This handles a last line with no newline; after a final newline, line is empty and addLine
    // rejects it.
    if (!overlong) {
        search.addLine(line);
    }
    return search.owner();
}

} // namespace

UserId effectiveUser() {
    return ::geteuid();
}

std::optional<UserId> tcpSocketOwner(const TcpEndpoint& local, const TcpEndpoint& remote,
                                     SocketOwnerSource source) {
    // Endpoints of different families cannot belong to one socket.
    if (local.ipv6 != remote.ipv6) {
        return std::nullopt;
    }
    // Any source other than SocketTable tries diagnostics first. If that finds no owner,
    // Diagnostics stops there, while any other such source goes on to the table.
    if (source != SocketOwnerSource::SocketTable) {
        if (const std::optional<UserId> owner = ownerByDiagnostics(local, remote)) {
            return owner;
        }
        if (source == SocketOwnerSource::Diagnostics) {
            return std::nullopt;
        }
    }
    return ownerBySocketTable(local, remote);
}

std::optional<UserId> peerSocketOwner(std::intptr_t socketDescriptor) {
    // Descriptors are ints, so values outside 0 to INT32_MAX cannot name one.
    if (socketDescriptor < 0 || socketDescriptor > INT32_MAX) {
        return std::nullopt;
    }
    const int fd = static_cast<int>(socketDescriptor);
    sockaddr_storage ours{};
    sockaddr_storage theirs{};
    socklen_t oursLength = sizeof ours;
    socklen_t theirsLength = sizeof theirs;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &oursLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsLength) != 0) {
        return std::nullopt;
    }
    const std::optional<TcpEndpoint> local = endpointOf(ours);
    const std::optional<TcpEndpoint> remote = endpointOf(theirs);
    if (!local || !remote) {
        return std::nullopt;
    }
    // The other end's socket sees the connection the other way round.
    return tcpSocketOwner(*remote, *local);
}

} // namespace platform
