// Who listens on a port: the table lines as the kernel writes them, and the
// lookup against real sockets of this process and of another one.
#include "platform/port_listener.h"
#include "platform/posix/proc_net_tcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using platform::PortListener;
using platform::posix::parseProcNetTcpLine;

// One expected parse: whether the line is accepted and, if it is, the local port, listening flag
// and inode it must give.
struct LineCase {
    const char* label;
    const char* line;
    bool parsed;
    std::uint16_t port;
    bool listening;
    std::uint64_t inode;
};

TEST(ProcNetTcp, ReadsThePortStateAndInodeOfATableLine) {
    // Port fields are hex, for example 2329 is 9001 and C350 is 50000, while the inode column is
    // decimal. State 0A counts as listening, and 01 and 06 do not. Lines with a wrong field width,
    // a non-hex digit, a missing inode or an inode beyond 64 bits are rejected.
    const LineCase cases[] = {
        {"IPv4 listening",
         "   0: 0100007F:2329 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        "
         "0 41871 1 0000000000000000 100 0 0 10 0",
         true, 9001, true, 41871},
        {"IPv6 listening",
         "   1: 00000000000000000000000001000000:2329 00000000000000000000000000000000:0000 0A "
         "00000000:00000000 00:00000000 00000000     0        0 52 1 0000000000000000 100 0 0 10 0",
         true, 9001, true, 52},
        {"established, lower-case hex",
         "  12: 0100007f:c350 0100007F:2329 01 00000000:00000000 00:00000000 00000000  1000 0 7",
         true, 50000, false, 7},
        {"time-wait without inode",
         "   3: 0100007F:2329 0100007F:D431 06 00000000:00000000 03:00000F8B 00000000     0 0 0",
         true, 9001, false, 0},
        {"heading",
         "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
         "timeout inode",
         false, 0, false, 0},
        {"empty", "", false, 0, false, 0},
        {"no inode field", "   0: 0100007F:2329 00000000:0000 0A 00000000:00000000", false, 0,
         false, 0},
        {"port of three digits",
         "   0: 0100007F:329 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1", false,
         0, false, 0},
        {"address of the wrong length",
         "   0: 100007F:2329 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1", false,
         0, false, 0},
        {"not hex", "   0: 0100007G:2329 00000000:0000 0A 00000000:00000000 00:00000000 0 0 0 1",
         false, 0, false, 0},
        {"inode beyond 64 bits",
         "   0: 0100007F:2329 00000000:0000 0A 0:0 00:00000000 00000000 0 0 99999999999999999999",
         false, 0, false, 0},
        {"slot without colon",
         "   0 0100007F:2329 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1", false,
         0, false, 0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Fields are checked only when a line is accepted; a rejected line must give no entry at
        // all.
        const auto entry = parseProcNetTcpLine(c.line);
        ASSERT_EQ(entry.has_value(), c.parsed);
        if (entry) {
            EXPECT_EQ(entry->local.port, c.port);
            EXPECT_EQ(entry->listening(), c.listening);
            EXPECT_EQ(entry->inode, c.inode);
        }
    }
    // The first line, valid on its own, is rejected once 2000 spaces are put in front of it.
    EXPECT_FALSE(parseProcNetTcpLine(std::string(2000, ' ') + cases[0].line));
}

TEST(ProcNetTcp, FindsTheSocketInodeOfAnOpenFileLink) {
    // Only the exact form socket:[digits] gives an inode. An empty, unclosed or non-digit bracket,
    // another kind of link, or a path that merely contains the pattern gives nothing.
    EXPECT_EQ(platform::posix::socketInodeOfLink("socket:[41871]"), 41871u);
    for (const char* other : {"socket:[]", "socket:[12", "socket:[1x]", "pipe:[41871]",
                              "/tmp/socket:[1]", "anon_inode:[eventfd]"}) {
        EXPECT_FALSE(platform::posix::socketInodeOfLink(other)) << other;
    }
}

// A socket listening on a port the kernel chose, IPv4 or IPv6 loopback.
class Listening {
public:
    // The default port 0 lets the kernel choose one, which getsockname then reads back. Passing a
    // port binds the same number in the other family.
    explicit Listening(int family, std::uint16_t port = 0) {
        fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage storage{};
        // Set per family to the size of the address written, then reused as the in-out length for
        // getsockname.
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* address = reinterpret_cast<sockaddr_in*>(&storage);
            address->sin_family = AF_INET;
            address->sin_port = htons(port);
            address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *address;
        } else {
            auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
            address->sin6_family = AF_INET6;
            address->sin6_port = htons(port);
            address->sin6_addr = in6addr_loopback;
            length = sizeof *address;
        }
        // The && chain stops at the first failing call, so ok_ is true only when bind, listen and
        // getsockname all succeed.
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
              ::listen(fd_, 4) == 0 &&
              ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) == 0;
        // Converts the port from network to host order. It is read whether or not the calls
        // succeeded, so port() is meaningful only when ok() holds.
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    }
    ~Listening() { ::close(fd_); }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;

    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
};

// The same port is checked first against this process's id and then against the parent's id; the
// sockets belong to this process, so for the parent they are Other.
TEST(PortListenerTest, TellsTheProcessFromAnyOtherListener) {
    const Listening v4(AF_INET);
    ASSERT_TRUE(v4.ok());
    EXPECT_EQ(platform::whoListensOn(v4.port(), ::getpid()), PortListener::Process);
    // Binds IPv6 loopback on the port IPv4 already uses. With both tables holding a listener, the
    // answer must still be this process.
    const Listening v6(AF_INET6, v4.port());
    if (v6.ok()) { // where the machine has IPv6 loopback
        EXPECT_EQ(platform::whoListensOn(v4.port(), ::getpid()), PortListener::Process);
    }

    // Asked about another process (the one that started the test), the same
    // sockets are someone else's.
    EXPECT_EQ(platform::whoListensOn(v4.port(), ::getppid()), PortListener::Other);
}

TEST(PortListenerTest, AFreePortHasNoListenerAndAnIPv6ListenerCounts) {
    std::uint16_t port = 0;
    {
        // The probe is closed when the block ends, so its kernel-chosen port is known to be free
        // for the None check and is then reused for the IPv6-only listener.
        const Listening probe(AF_INET);
        ASSERT_TRUE(probe.ok());
        port = probe.port();
    }
    EXPECT_EQ(platform::whoListensOn(port, ::getpid()), PortListener::None);

    // Only on IPv6: found in the second table.
    const Listening v6(AF_INET6, port);
    // Skips rather than fails where IPv6 loopback cannot be bound.
    if (!v6.ok()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    EXPECT_EQ(platform::whoListensOn(port, ::getpid()), PortListener::Process);
    EXPECT_EQ(platform::whoListensOn(port, ::getppid()), PortListener::Other);
}

} // namespace
