/*
 * Tests that the platform layer reports which user owns the far end of a loopback TCP connection,
 * once for IPv4 and once for IPv6. SetUp binds a listener on a port the kernel picks. Each test
 * then connects a client, accepts it and asks for the owner in two ways: peerSocketOwner with the
 * accepted descriptor, and tcpSocketOwner with the endpoints read back by getsockname and
 * getpeername, once per SocketOwnerSource. Every route must agree. tableState scans /proc/net/tcp
 * or tcp6 through parseProcNetTcpLine, so a test can wait for a closed client end to reach
 * TIME_WAIT. A family whose loopback cannot be bound skips its tests instead of failing them.
 */
#include "platform/posix/proc_net_tcp.h"
#include "platform/posix/unique_fd.h"
#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using platform::SocketOwnerSource;
using platform::TcpEndpoint;
using platform::UserId;
using platform::posix::UniqueFd;

// The user id the forked client drops to, and so the owner expected for that client's socket.
constexpr UserId kNobody = 65534;

// Test parameter: a readable name for test names and output, and the address family passed to
// socket().
struct Family {
    const char* name;
    int domain;
};

// Found by gtest through argument lookup, so failure messages show the family's name instead of
// the struct's raw bytes.
void PrintTo(const Family& family, std::ostream* os) {
    *os << family.name;
}

// The storage is zeroed, so the port stays 0 and bind lets the kernel choose a free one. Any
// domain other than AF_INET is built as IPv6.
sockaddr_storage loopback(int domain) {
    sockaddr_storage address{};
    if (domain == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
    }
    return address;
}

// Converts a kernel address to the TcpEndpoint form the owner lookups take: the raw address bytes
// in network order, copied to the front of address, and the port turned to host order. A family
// other than AF_INET is read as IPv6.
TcpEndpoint endpointOf(const sockaddr_storage& address) {
    TcpEndpoint endpoint;
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        std::memcpy(endpoint.address.data(), &in->sin_addr, 4);
        endpoint.port = ntohs(in->sin_port);
    } else {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        // The ipv6 flag is also what tableState uses to choose which socket table to read.
        endpoint.ipv6 = true;
        std::memcpy(endpoint.address.data(), &in6->sin6_addr, 16);
        endpoint.port = ntohs(in6->sin6_port);
    }
    return endpoint;
}

// Both ends of a socket, as it sees them.
struct Ends {
    TcpEndpoint local;
    TcpEndpoint remote;
};

// Both calls report through EXPECT_EQ, so a failure marks the test failed but still lets it run
// on.
Ends endsOf(int fd) {
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localLength = sizeof local;
    socklen_t remoteLength = sizeof remote;
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength), 0);
    EXPECT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength), 0);
    return {endpointOf(local), endpointOf(remote)};
}

// The state the socket table gives the socket, if it lists it.
std::optional<std::uint8_t> tableState(const Ends& ends) {
    // Each table lists one family only, so the local endpoint's flag picks the file.
    std::ifstream table(ends.local.ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
        // Lines that do not parse, such as the column header, give no entry and are passed over.
        // The first entry that matches both endpoints decides.
        const auto entry = platform::posix::parseProcNetTcpLine(line);
        if (entry && entry->local == ends.local && entry->remote == ends.remote)
            return entry->state;
    }
    // This is also the result when the file cannot be opened, because getline then fails at once.
    return std::nullopt;
}

// Each test gets a fresh listener on its own port, closed by UniqueFd when the fixture ends.
class SocketOwner : public testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        listener_.reset(::socket(GetParam().domain, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(listener_.valid());
        address_ = loopback(GetParam().domain);
        // Binding fails where this family's loopback is unavailable. That case skips the test
        // rather than failing it.
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0)
            GTEST_SKIP() << GetParam().name << " loopback is not available here";
        // Clients connect before accept is called, so their connections wait in this backlog. The
        // tests queue one at a time.
        ASSERT_EQ(::listen(listener_.get(), 4), 0);
        socklen_t length = sizeof address_;
        // Reads back the port the kernel chose, so that connectHere and the forked child both
        // reach this listener.
        ASSERT_EQ(::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address_), &length),
                  0);
    }

    // A loopback connect completes against the listen backlog, so callers connect first and accept
    // afterwards in the same thread.
    UniqueFd connectHere() {
        UniqueFd client(::socket(GetParam().domain, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address_), sizeof address_),
                  0);
        return client;
    }

    // The peer address is not asked for here, because endsOf reads it later. A failed accept gives
    // an invalid UniqueFd, which callers assert on.
    UniqueFd accept() {
        return UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

    // Every way of asking, each of which must give the same answer.
    static void expectOwner(const UniqueFd& accepted, std::optional<UserId> expected) {
        // Asks from the server's descriptor about whoever is on the other end.
        EXPECT_EQ(platform::peerSocketOwner(accepted.get()), expected);
        // The server's remote endpoint is the client's local one. tcpSocketOwner takes the
        // socket's own end first, so the two are passed swapped to name the client's socket.
        const Ends server = endsOf(accepted.get());
        for (const SocketOwnerSource source :
             {SocketOwnerSource::Diagnostics, SocketOwnerSource::SocketTable}) {
            // Each named source must find the owner by itself; Any is not tried here.
            EXPECT_EQ(platform::tcpSocketOwner(server.remote, server.local, source), expected)
                << "source " << int(source);
        }
    }

    UniqueFd listener_;
    // After SetUp, holds the loopback address with the chosen port, which every client connects
    // to.
    sockaddr_storage address_{};
};

TEST_P(SocketOwner, AClientOfThisProcessIsOurs) {
    // The client is kept open until the test ends, so the connection stays established during the
    // lookups.
    const UniqueFd client = connectHere();
    const UniqueFd accepted = accept();
    ASSERT_TRUE(accepted.valid());
    expectOwner(accepted, platform::effectiveUser());
}

// The other user's process connects and waits; its socket must be told from
// the server's own socket of the same connection, which is ours.
TEST_P(SocketOwner, AClientOfAnotherUserIsTheirs) {
    // Only root may switch the forked child to another user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    // connected lets the child tell the parent it has connected. release holds the child, with its
    // socket open, until the lookups are done.
    int connected[2];
    int release[2];
    ASSERT_EQ(::pipe2(connected, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    // The child's socket has to exist in a process of another user, hence a fork rather than a
    // thread.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only the parent's end may hold the release pipe open.
        ::close(release[1]);
        ::close(connected[0]);
        // Groups are dropped first, then the group id, then the user id, because after setresuid
        // gives up root the other two calls are no longer permitted. Each failure exits with its
        // own status, which the parent's waitpid check reports.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(2);
        // The socket is created after the switch, so it belongs to the dropped user.
        const int client = ::socket(GetParam().domain, SOCK_STREAM, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0)
            ::_exit(3);
        // After one byte tells the parent it is connected, the read blocks until the parent closes
        // the last write end of release and the read sees end of file.
        const char ready = 1;
        char done;
        if (::write(connected[1], &ready, 1) != 1 || ::read(release[0], &done, 1) < 0)
            ::_exit(4);
        ::_exit(0);
    }
    // All four ends are wrapped, so they close when the test returns, early ASSERT returns
    // included.
    const UniqueFd connectedRead(connected[0]);
    const UniqueFd connectedWrite(connected[1]);
    const UniqueFd releaseRead(release[0]);
    UniqueFd releaseWrite(release[1]);
    char ready = 0;
    // Accepting only after this byte makes sure the child's connection is already queued.
    ASSERT_EQ(::read(connectedRead.get(), &ready, 1), 1) << "the client could not connect";
    const UniqueFd accepted = accept();
    ASSERT_TRUE(accepted.valid());
    // The accepted socket is ours, but the peer must come out as the child's user.
    expectOwner(accepted, kNobody);
    // This was the last open write end of release, since the child closed its copy, so closing it
    // lets the child finish.
    releaseWrite.reset();
    int status = 0;
    // Reaps the child. Exit codes 2 to 4 would surface here as a failed check.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A client that closed first leaves its end in TIME_WAIT, listed with user
// 0: that must not pass for root's own socket.
TEST_P(SocketOwner, AClosedClientHasNoOwner) {
    // Both ends are kept, so the server's view of the endpoints can be read before either side
    // closes.
    UniqueFd client = connectHere();
    UniqueFd accepted = accept();
    ASSERT_TRUE(accepted.valid());
    const Ends server = endsOf(accepted.get());
    // The client closes first, so its end is the one that ends up in TIME_WAIT once the server end
    // closes too.
    client.reset();
    accepted.reset();
    // The client's own view, with local and remote swapped from the server's.
    const Ends clientEnds{server.remote, server.local};
    // The state changes asynchronously, so the loop polls every 5 ms for up to 10 seconds. 0x06 is
    // the table's code for TIME_WAIT, as the message below states.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tableState(clientEnds) != 0x06 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(tableState(clientEnds), 0x06) << "the client's end never reached TIME_WAIT";
    // Any is included here: none of the sources may report the user 0 listed for the TIME_WAIT
    // entry.
    for (const SocketOwnerSource source :
         {SocketOwnerSource::Any, SocketOwnerSource::Diagnostics, SocketOwnerSource::SocketTable})
        EXPECT_EQ(platform::tcpSocketOwner(clientEnds.local, clientEnds.remote, source),
                  std::nullopt)
            << "source " << int(source);
}

TEST_P(SocketOwner, NoSuchSocketHasNoOwner) {
    const UniqueFd client = connectHere();
    const UniqueFd accepted = accept();
    const Ends server = endsOf(accepted.get());
    TcpEndpoint elsewhere = server.remote;
    // Moves the client port to 1, or to 2 if it already is 1, so that no connection matches. For
    // example, a client on port 40000 is looked up as port 1.
    elsewhere.port = static_cast<std::uint16_t>(elsewhere.port == 1 ? 2 : 1);
    // Uses the default source.
    EXPECT_EQ(platform::tcpSocketOwner(elsewhere, server.local), std::nullopt);
    // Not a connected socket at all.
    EXPECT_EQ(platform::peerSocketOwner(listener_.get()), std::nullopt);
    // An invalid descriptor gives no owner rather than an error.
    EXPECT_EQ(platform::peerSocketOwner(-1), std::nullopt);
}

// Runs every test once per family. The lambda names the instances by Family::name, so test names
// end in ipv4 or ipv6.
INSTANTIATE_TEST_SUITE_P(Loopback, SocketOwner,
                         testing::Values(Family{"ipv4", AF_INET}, Family{"ipv6", AF_INET6}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
