/*
 * Exercises the local command channel between running copies: a server listening on a Unix socket
 * file in a per-test scratch directory, and either the real sender or a raw client writing one
 * line to it. Each test starts the server through the fixture, which records every command the
 * server emits. The test thread then drives Qt's event loop while the client waits for the
 * server's answer or its close. Cases cover accepted and rejected lines, foreign or unknown peers,
 * the read timeout, the connection limit, the socket file's mode, replacing a leftover file,
 * argument parsing and the peer-user lookup.
 */
#include "case_label.h"
#include "instance_channel.h"
#include "platform/local_socket_peer.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_files::ScratchDir;

// Creates at most one QCoreApplication per process; argc and argv are static because the
// application keeps referring to them for as long as it lives.
void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "instance_channel_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// A client written against the socket itself, so it can send what no
// well-behaved sender would, while the test thread keeps the server's event
// loop going.
class RawClient {
public:
    // Connects while still blocking, so connected() reflects the finished handshake, and only then
    // turns non-blocking so answerUntilClosed can poll recv between rounds of the event loop.
    explicit RawClient(const fs::path& socketFile) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // snprintf cuts a path longer than sun_path short instead of writing past it.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketFile.c_str());
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~RawClient() { ::close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; a failing
    // ASSERT here only returns from this helper, not from the calling test.
    void send(const std::string& bytes) const {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }

    // What the server sent until it closed the connection; nothing when it
    // was still open at the deadline.
    std::optional<std::string> answerUntilClosed(std::chrono::milliseconds wait = 10s) const {
        std::string answer;
        const QDeadlineTimer deadline(wait);
        // The server runs on this same thread, so each round first lets its event loop work for up
        // to 10 ms; without that the server would never accept, read or answer.
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            char buffer[256];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // A zero return is the server's close, and an error other than EAGAIN also ends the
            // wait with what was collected; EAGAIN means open with nothing pending, so the loop
            // sleeps 1 ms and tries again.
            if (n > 0)
                answer.append(buffer, std::size_t(n));
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                return answer;
            else
                std::this_thread::sleep_for(1ms);
        }
        // Distinct from an empty string: the connection was still open, so a case expecting ""
        // fails rather than passing on a hang.
        return std::nullopt;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class InstanceChannelTest : public testing::Test {
protected:
    void SetUp() override { ensureApplication(); }

    // The slot is connected before listen so no emitted command is missed; the text after << is
    // built only when the expectation fails, so problem is dereferenced only when it holds a
    // message.
    std::unique_ptr<InstanceCommandServer> start(InstanceCommandServer::Options options = {}) {
        auto server = std::make_unique<InstanceCommandServer>(std::move(options));
        QObject::connect(server.get(), &InstanceCommandServer::commandReceived,
                         [this](InstanceCommand command) { received.push_back(command); });
        const auto problem = server->listen(socketFile);
        EXPECT_FALSE(problem) << problem->toStdString();
        return server;
    }

    ScratchDir dir;
    // Each test gets its own scratch directory, so no test sees another's socket file.
    fs::path socketFile = dir.path() / "Tavrel.socket";
    std::vector<InstanceCommand> received;
};

// One line-protocol case: the raw bytes sent, the exact answer expected before the server closes,
// and the single command that must be emitted, or none.
struct LineCase {
    const char* label;
    std::string sent;
    std::string answer;
    std::optional<InstanceCommand> command;
};

// Lets gtest show a failing parameter by its label.
std::ostream& operator<<(std::ostream& out, const LineCase& c) {
    return out << c.label;
}

class InstanceChannelLines : public InstanceChannelTest,
                             public testing::WithParamInterface<LineCase> {};

TEST_P(InstanceChannelLines, AnswersKnownCommandsOnly) {
    const LineCase& c = GetParam();
    // Long enough that only the line itself can end the connection early.
    const auto server = start({.readTimeout = 60s});
    RawClient client(socketFile);
    ASSERT_TRUE(client.connected());
    client.send(c.sent);
    // With the 60 s read timeout, a server that neither answers nor closes makes this nullopt
    // after 10 s and the case fails.
    EXPECT_EQ(client.answerUntilClosed(), c.answer);
    if (c.command)
        EXPECT_EQ(received, std::vector<InstanceCommand>{*c.command});
    else
        EXPECT_TRUE(received.empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, InstanceChannelLines, testing::Values(
    LineCase{"Settings", "settings\n", "ok\n", InstanceCommand::OpenSettings},
    LineCase{"Quit", "quit\n", "ok\n", InstanceCommand::Quit},
    LineCase{"UnknownIgnored", "status\n", "", std::nullopt},
    LineCase{"CarriageReturnIsPartOfTheWord", "quit\r\n", "", std::nullopt},
    LineCase{"CaseMatters", "QUIT\n", "", std::nullopt},
    LineCase{"OneCommandPerConnection", "settings\nquit\n", "ok\n", InstanceCommand::OpenSettings},
    // Never a line feed: closed once the cap is reached, not at the timeout.
    LineCase{"OversizedLine", std::string(4096, 'q'), "", std::nullopt},
    LineCase{"CommandAfterTheCap", std::string(40, ' ') + "quit\n", "", std::nullopt}), ByLabel());
// clang-format on

TEST_F(InstanceChannelTest, RefusesConnectionsOfOtherUsersAndUnknownOnes) {
    // Two peers are tried: a user id one above the test's own, and no id at all; both must be
    // closed without an answer and without a command.
    for (const std::optional<platform::UserId> peer :
         {std::optional<platform::UserId>(platform::effectiveUser() + 1),
          std::optional<platform::UserId>()}) {
        // This server is destroyed at the end of its iteration, before the next one listens on the
        // same path.
        auto server = start({.peerUser = [peer](qintptr) { return peer; }, .readTimeout = 60s});
        RawClient client(socketFile);
        ASSERT_TRUE(client.connected());
        client.send("quit\n");
        EXPECT_EQ(client.answerUntilClosed(), "");
        EXPECT_TRUE(received.empty());
    }
}

TEST_F(InstanceChannelTest, SilentConnectionIsClosedAtTheTimeout) {
    const auto server = start({.readTimeout = 100ms});
    RawClient client(socketFile);
    // Two bytes with no line feed leave only the 100 ms read timeout to end the connection.
    client.send("qu");
    EXPECT_EQ(client.answerUntilClosed(), "");
    EXPECT_TRUE(received.empty());
}

TEST_F(InstanceChannelTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    const auto server = start({.readTimeout = 60s, .maxConnections = 1});
    RawClient first(socketFile);
    // Besides checking that the first stays open, these 200 ms run the event loop, so the server
    // has accepted the first before the second connects.
    EXPECT_EQ(first.answerUntilClosed(200ms), std::nullopt) << "the first one waits for its line";
    RawClient second(socketFile);
    second.send("quit\n");
    // Refused straight away even though it sent a valid command.
    EXPECT_EQ(second.answerUntilClosed(), "");
    first.send("quit\n");
    // The one connection within the limit is still served after the refused one.
    EXPECT_EQ(first.answerUntilClosed(), "ok\n");
    EXPECT_EQ(received, std::vector<InstanceCommand>{InstanceCommand::Quit});
}

TEST_F(InstanceChannelTest, SocketIsPrivateAndReplacesWhatAnEndedCopyLeft) {
    {
        // A copy that was killed leaves its socket file behind.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketFile.c_str());
        // Binding creates the socket file; closing without unlinking leaves it with nothing
        // listening behind it.
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    // start expects listen to succeed although the leftover file is in the way.
    const auto server = start();
    struct stat status {};
    ASSERT_EQ(::lstat(socketFile.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // Read and write for the owner only, nothing for group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    RawClient client(socketFile);
    client.send("settings\n");
    EXPECT_EQ(client.answerUntilClosed(), "ok\n");
}

TEST_F(InstanceChannelTest, SenderReachesTheRunningCopy) {
    const auto server = start();
    // sendInstanceCommand blocks, so it runs on another thread while this one pumps the server's
    // events.
    auto sent = std::async(std::launch::async, [this] {
        return sendInstanceCommand(socketFile, InstanceCommand::Quit, 10s);
    });
    // Longer than the sender's own 10 s limit, so the sender's timeout, not this loop, decides the
    // outcome.
    const QDeadlineTimer deadline(20s);
    while (sent.wait_for(0s) != std::future_status::ready && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // get() still waits if the deadline ran out first.
    const auto problem = sent.get();
    EXPECT_FALSE(problem) << problem->toStdString();
    EXPECT_EQ(received, std::vector<InstanceCommand>{InstanceCommand::Quit});
}

TEST_F(InstanceChannelTest, SenderWithoutARunningCopySaysSo) {
    // Nothing listens on this path, so the sender must fail and name the socket file in its
    // message.
    const auto problem = sendInstanceCommand(socketFile, InstanceCommand::Quit, 300ms);
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->contains(QString::fromStdString(socketFile.string())));
}

// Options the channel doesn't know, such as "-platform offscreen", are passed over; a near-miss
// "--settingsx" and a bare "settings" name no command.
TEST(InstanceCommandArgumentsTest, NamesTheCommand) {
    const char* plain[] = {"Tavrel"};
    const char* settings[] = {"Tavrel", "--settings"};
    const char* quit[] = {"Tavrel", "-platform", "offscreen", "--quit"};
    const char* other[] = {"Tavrel", "--settingsx", "settings"};
    EXPECT_EQ(instanceCommandFromArguments(1, plain), std::nullopt);
    EXPECT_EQ(instanceCommandFromArguments(2, settings), InstanceCommand::OpenSettings);
    EXPECT_EQ(instanceCommandFromArguments(4, quit), InstanceCommand::Quit);
    EXPECT_EQ(instanceCommandFromArguments(3, other), std::nullopt);
    // The socket file is the lock file with its extension replaced by ".socket".
    EXPECT_EQ(instanceSocketFile("/run/user/1000/Tavrel.lock"),
              fs::path("/run/user/1000/Tavrel.socket"));
}

TEST(LocalSocketPeerUserTest, NamesTheUserOfTheOtherEnd) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // Both ends of a socketpair belong to this process, so the peer is the effective user.
    EXPECT_EQ(platform::localSocketPeerUser(ends[0]), platform::effectiveUser());
    ::close(ends[0]);
    ::close(ends[1]);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // A pipe is not a socket, so no peer user can be found.
    EXPECT_EQ(platform::localSocketPeerUser(pipeEnds[0]), std::nullopt);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

} // namespace
} // namespace app
