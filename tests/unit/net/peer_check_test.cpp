/*
 * Checks that the peer check installed on the hub runs before anything else on a connection. When
 * the check gives OtherUser or Unknown, or throws, the connection closes with no reply and
 * peerRefused carries the verdict. Neither the admission callback nor an open connection follows.
 * Each refusal is tried with an RFC 6455 upgrade, a draft-76 upgrade and a page request. A last
 * test, run only as root, forks a client that drops to another account and checks that it reads
 * zero bytes while our client receives a broadcast.
 */
#include "test_clients.h"

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace net::test {
namespace {

const QByteArray kRfcUpgrade =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";
const QByteArray kHixieUpgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
                                 "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n\r\n^n:ds[4U";
const QByteArray kPage = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

struct Refusal {
    const char* name;
    std::optional<Peer> verdict; // nullopt: the check throws
    // This is what peerRefused must carry; a check that throws is reported as Unknown.
    Peer reported;
};

struct Request {
    const char* name;
    QByteArray bytes;
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

void PrintTo(const Request& c, std::ostream* os) {
    *os << c.name;
}

class PeerCheckRefuses : public HubTest,
                         public testing::WithParamInterface<std::tuple<Refusal, Request>> {};

// Whatever the connection asks for, it gets nothing and meets no other
// check: not the page, not a handshake answer.
TEST_P(PeerCheckRefuses, BeforeAnyByteIsSent) {
    const auto& [refusal, request] = GetParam();
    int admissionChecks = 0;
    // Counts admission calls; a refused connection must never reach this step, so the count stays
    // 0.
    startHub({}, [&](quint64, const std::optional<QString>&) {
        ++admissionChecks;
        return Admission::Admit;
    });
    const std::optional<Peer> verdict = refusal.verdict;
    // The verdict is captured by value, so the check needs none of the test's locals when the hub
    // calls it. The descriptor it gets must be non-negative.
    hub->setPeerCheck([verdict](qintptr descriptor) {
        EXPECT_GE(descriptor, 0);
        if (!verdict)
            throw std::runtime_error("no answer");
        return *verdict;
    });
    std::vector<Peer> refused;
    QObject::connect(hub.get(), &WebSocketHub::peerRefused,
                     [&](Peer peer) { refused.push_back(peer); });

    // An empty reply means the connection closed without a byte, for the page and for either
    // upgrade.
    EXPECT_EQ(httpExchange(hub->port(), request.bytes), QByteArray());
    // peerRefused may be emitted after the client sees the close, so the test polls for it.
    ASSERT_TRUE(waitUntil([&] { return !refused.empty(); }));
    EXPECT_EQ(refused, std::vector<Peer>{refusal.reported});
    EXPECT_EQ(admissionChecks, 0);
    EXPECT_EQ(hub->openConnectionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PeerCheckRefuses,
    testing::Combine(testing::Values(Refusal{"other_user", Peer::OtherUser, Peer::OtherUser},
                                     Refusal{"unknown", Peer::Unknown, Peer::Unknown},
                                     Refusal{"check_throws", std::nullopt, Peer::Unknown}),
                     testing::Values(Request{"rfc6455", kRfcUpgrade},
                                     Request{"hixie76", kHixieUpgrade}, Request{"page", kPage})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// The real check, with a client of another account: it connects while a
// client of ours is served, sends an upgrade and reads until the end.
TEST_F(HubTest, AnotherUsersClientGetsNothingWhileOursIsServed) {
    // Switching the child to another uid needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    startHub();
    std::vector<Peer> refused;
    QObject::connect(hub.get(), &WebSocketHub::peerRefused,
                     [&](Peer peer) { refused.push_back(peer); });
    RfcClient ours(hub->port());
    ASSERT_TRUE(ours.isOpen());

    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const quint16 port = hub->port();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here: the parent has threads.
        ::close(report[0]);
        constexpr uid_t kNobody = 65534;
        // The order is groups first, then gid, then uid: once the uid is dropped, the process may
        // no longer change its groups or gid.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(2);
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
            ::_exit(3);
        (void)::send(client, kRfcUpgrade.constData(), size_t(kRfcUpgrade.size()), MSG_NOSIGNAL);
        long total = 0;
        char buffer[4096];
        // Reads until end of stream or an error, counting every byte the hub sent.
        for (ssize_t got; (got = ::read(client, buffer, sizeof buffer)) > 0;)
            total += got;
        (void)::write(report[1], &total, sizeof total);
        ::_exit(0);
    }
    ::close(report[1]);
    ::fcntl(report[0], F_SETFL, O_NONBLOCK);
    long received = -1;
    const bool closed = waitUntil([&] {
        // Broadcasting on every poll gives the hub something to send; had the other client been
        // served, its total would not be zero.
        hub->Broadcast("card");
        return ::read(report[0], &received, sizeof received) == sizeof received;
    });
    ::close(report[0]);
    // The child is killed if its report never came, so the waitpid below cannot block.
    if (!closed)
        ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(closed) << "the other user's client was not closed";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(received, 0);
    EXPECT_EQ(refused, std::vector<Peer>{Peer::OtherUser});
    ASSERT_TRUE(waitUntil([&] { return !ours.received.isEmpty(); }));
    EXPECT_EQ(ours.received.first(), "card");
    EXPECT_EQ(hub->openConnectionCount(), 1);
}

} // namespace
} // namespace net::test
