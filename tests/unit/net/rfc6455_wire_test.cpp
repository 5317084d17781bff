// The hub's RFC 6455 side as a client sees it on the wire: bytes written by
// hand, frames read back byte for byte, where Qt's client would hide them.
#include "test_clients.h"

#include <QEventLoop>
#include <QTimer>
#include <QtEndian>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net::test {
namespace {

const QByteArray kUpgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n";

QByteArray maskedFrame(quint8 firstByte, const QByteArray& payload) {
    const char key[4] = {'\x12', '\x34', '\x56', '\x78'};
    QByteArray frame(1, char(firstByte));
    if (payload.size() < 126) {
        frame += char(0x80 | payload.size());
    } else {
        frame += char(0x80 | 126);
        frame += char(payload.size() >> 8);
        frame += char(payload.size() & 0xFF);
    }
    frame.append(key, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame += char(payload[i] ^ key[i % 4]);
    return frame;
}

QByteArray text(const QByteArray& payload) {
    return maskedFrame(0x81, payload);
}

QByteArray closeBody(quint16 code, const QByteArray& reason = {}) {
    QByteArray body(2, '\0');
    qToBigEndian(code, body.data());
    return body + reason;
}

struct ServerFrame {
    quint8 firstByte = 0;
    QByteArray payload;
};

// A client that writes raw bytes and reads the server's frames back.
class WireClient {
public:
    explicit WireClient(quint16 port, const QByteArray& firstBytes = kUpgrade) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { bytes += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket.waitForConnected(20000));
        write(firstBytes);
        EXPECT_TRUE(waitUntil([this] { return bytes.contains("\r\n\r\n") || closed; }));
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end >= 0) {
            head = bytes.first(end + 4);
            bytes.remove(0, end + 4);
        }
    }

    void write(const QByteArray& data) {
        socket.write(data);
        socket.flush();
    }

    // The next whole frame, once it has arrived.
    std::optional<ServerFrame> nextFrame() {
        std::optional<ServerFrame> frame;
        waitUntil([&] { return (frame = takeFrame()).has_value() || closed; });
        if (!frame)
            frame = takeFrame();
        return frame;
    }

    QTcpSocket socket;
    QByteArray head;
    QByteArray bytes;
    bool closed = false;

private:
    std::optional<ServerFrame> takeFrame() {
        if (bytes.size() < 2)
            return std::nullopt;
        const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
        EXPECT_EQ(b[1] & 0x80, 0) << "the server masked a frame";
        qsizetype length = b[1] & 0x7F;
        qsizetype at = 2;
        if (length == 126) {
            if (bytes.size() < 4)
                return std::nullopt;
            length = qFromBigEndian<quint16>(b + 2);
            at = 4;
        } else if (length == 127) {
            if (bytes.size() < 10)
                return std::nullopt;
            length = qsizetype(qFromBigEndian<quint64>(b + 2));
            at = 10;
        }
        if (bytes.size() < at + length)
            return std::nullopt;
        ServerFrame frame{b[0], bytes.sliced(at, length)};
        bytes.remove(0, at + length);
        return frame;
    }
};

TEST_F(HubTest, HandshakeAnswerIsByteForByteWhatBrowsersGot) {
    startHub();
    WireClient client(hub->port(), QByteArray(kUpgrade).insert(kUpgrade.size() - 2,
                                                               "Origin: http://127.0.0.1\r\n"));
    // Everything but the date, which changes.
    const qsizetype date = client.head.indexOf("Date: ");
    ASSERT_GT(date, 0);
    EXPECT_EQ(client.head.first(date), "HTTP/1.1 101 Switching Protocols\r\n"
                                       "Upgrade: websocket\r\n"
                                       "Connection: Upgrade\r\n"
                                       "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
                                       "Server: Tavrel\r\n"
                                       "Access-Control-Allow-Credentials: false\r\n"
                                       "Access-Control-Allow-Methods: GET\r\n"
                                       "Access-Control-Allow-Headers: content-type\r\n"
                                       "Access-Control-Allow-Origin: http://127.0.0.1\r\n");
    EXPECT_TRUE(client.head.sliced(date).endsWith(" GMT\r\n\r\n")) << client.head.data();
}

// Frames sent along with the handshake, before its answer, are the
// connection's first messages, in order.
TEST_F(HubTest, FramesSentWithTheHandshakeAreDelivered) {
    startHub();
    WireClient client(hub->port(), kUpgrade + text("one") + text("two"));
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 2; }));
    EXPECT_EQ(messages[0].second, "one");
    EXPECT_EQ(messages[1].second, "two");
    hub->Broadcast(QString::fromUtf8("身份证"));
    const std::optional<ServerFrame> reply = client.nextFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->firstByte, 0x81);
    EXPECT_EQ(reply->payload, QString::fromUtf8("身份证").toUtf8());
}

TEST_F(HubTest, FragmentsArriveAsOneMessageAndPingsAreAnsweredBetween) {
    startHub();
    WireClient client(hub->port());
    client.write(maskedFrame(0x01, "ReadC") + maskedFrame(0x89, "are you there") +
                 maskedFrame(0x80, "dr"));
    const std::optional<ServerFrame> pong = client.nextFrame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->firstByte, 0x8A);
    EXPECT_EQ(pong->payload, "are you there");
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }));
    EXPECT_EQ(messages[0].second, "ReadCdr");
}

// An admission check that asks someone runs the event loop while it waits;
// what the client sends meanwhile is read once the connection is open.
TEST_F(HubTest, MessageSentWhileTheAdmissionCheckWaitsIsRead) {
    QTcpSocket client;
    startHub({}, [&](quint64, const std::optional<QString>&) {
        client.write(text("status"));
        client.flush();
        QEventLoop asking;
        QTimer::singleShot(300ms, &asking, &QEventLoop::quit);
        asking.exec();
        return Admission::Admit;
    });
    client.connectToHost(QHostAddress::LocalHost, hub->port());
    ASSERT_TRUE(client.waitForConnected(20000));
    client.write(kUpgrade);
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }));
    EXPECT_EQ(messages[0].second, "status");
}

// The connection may even be over before the check returns: refused and
// timed out while the question was open. Nothing of it is touched after.
TEST_F(HubTest, ConnectionGoneWhileTheAdmissionCheckWaits) {
    HubOptions options;
    options.handshakeTimeout = 50ms; // also how long a refused client is given
    startHub(options, [&](quint64 id, const std::optional<QString>&) {
        hub->refuse(id);
        QEventLoop asking;
        QTimer::singleShot(300ms, &asking, &QEventLoop::quit);
        asking.exec();
        return Admission::Admit;
    });
    WireClient client(hub->port());
    EXPECT_TRUE(waitUntil([&] { return client.closed; }));
    EXPECT_TRUE(waitUntil(
        [&] { return hub->openConnectionCount() == 0 && hub->pendingUpgradeCount() == 0; }));
    EXPECT_TRUE(messages.empty());
}

struct Violation {
    const char* name;
    QByteArray frames;
    quint16 closeCode;
};

void PrintTo(const Violation& v, std::ostream* os) {
    *os << v.name;
}

class ProtocolViolation : public HubTest, public testing::WithParamInterface<Violation> {};

// The client is told why with a closing frame, nothing it sent is delivered
// and the connection ends without waiting for the client.
TEST_P(ProtocolViolation, ClosesWithItsCode) {
    HubOptions options;
    options.maxMessageBytes = 1000;
    startHub(options);
    WireClient client(hub->port());
    client.write(GetParam().frames);
    const std::optional<ServerFrame> close = client.nextFrame();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->firstByte, 0x88);
    ASSERT_GE(close->payload.size(), 2);
    EXPECT_EQ(qFromBigEndian<quint16>(close->payload.constData()), GetParam().closeCode);
    EXPECT_TRUE(waitUntil([&] { return client.closed; }));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(waitUntil([&] { return hub->openConnectionCount() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ProtocolViolation,
    testing::Values(Violation{"unmasked", QByteArray("\x81\x02hi", 4), 1002},
                    Violation{"reserved_bit", maskedFrame(0xC1, "hi"), 1002},
                    Violation{"unknown_opcode", maskedFrame(0x83, "hi"), 1002},
                    Violation{"continuation_first", maskedFrame(0x80, "hi"), 1002},
                    Violation{"ping_too_long", maskedFrame(0x89, QByteArray(126, 'p')), 1002},
                    Violation{"invalid_utf8", text("\xC0\x80"), 1007},
                    Violation{"over_the_limit", text(QByteArray(1001, 'x')), 1009},
                    Violation{"fragments_over_the_limit",
                              maskedFrame(0x01, QByteArray(600, 'x')) +
                                  maskedFrame(0x80, QByteArray(401, 'x')),
                              1009}),
    [](const auto& info) { return std::string(info.param.name); });

// The client's closing handshake is answered with its own code, and the
// server ends the TCP connection.
TEST_F(HubTest, ClosingHandshakeIsEchoed) {
    startHub();
    WireClient client(hub->port());
    client.write(maskedFrame(0x88, closeBody(1001, "page left")) + text("too late"));
    const std::optional<ServerFrame> close = client.nextFrame();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->firstByte, 0x88);
    EXPECT_EQ(close->payload, closeBody(1001));
    EXPECT_TRUE(waitUntil([&] { return client.closed; }));
    EXPECT_TRUE(messages.empty());
}

// A hub going away tells its clients so.
TEST_F(HubTest, ShutdownSaysGoingAway) {
    startHub();
    WireClient client(hub->port());
    ASSERT_TRUE(waitUntil([&] { return hub->openConnectionCount() == 1; }));
    hub.reset();
    const std::optional<ServerFrame> close = client.nextFrame();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->firstByte, 0x88);
    EXPECT_EQ(close->payload, closeBody(1001));
    EXPECT_TRUE(waitUntil([&] { return client.closed; }));
}

struct BadHandshake {
    const char* name;
    QByteArray request;
    QByteArray reply;
};

void PrintTo(const BadHandshake& h, std::ostream* os) {
    *os << h.name;
}

class RefusedHandshake : public HubTest, public testing::WithParamInterface<BadHandshake> {};

TEST_P(RefusedHandshake, IsAnsweredAndClosed) {
    startHub();
    const QByteArray answer = httpExchange(hub->port(), GetParam().request);
    EXPECT_TRUE(answer.startsWith(GetParam().reply)) << answer.data();
    EXPECT_TRUE(waitUntil([&] { return hub->pendingUpgradeCount() == 0; }));
    EXPECT_EQ(hub->openConnectionCount(), 0);
}

QByteArray without(const QByteArray& line) {
    return QByteArray(kUpgrade).replace(line, "");
}

INSTANTIATE_TEST_SUITE_P(
    Heads, RefusedHandshake,
    testing::Values(
        BadHandshake{"other_version", QByteArray(kUpgrade).replace("Version: 13", "Version: 8"),
                     "HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Version: 13\r\n\r\n"},
        BadHandshake{"no_host", without("Host: 127.0.0.1\r\n"), "HTTP/1.1 400 "},
        BadHandshake{"no_connection_upgrade", without("Connection: Upgrade\r\n"), "HTTP/1.1 400 "},
        BadHandshake{"short_key", QByteArray(kUpgrade).replace("dGhlIHNhbXBsZSBub25jZQ==", "abc"),
                     "HTTP/1.1 400 "},
        BadHandshake{"http_1_0", QByteArray(kUpgrade).replace("HTTP/1.1", "HTTP/1.0"),
                     "HTTP/1.1 400 "}),
    [](const auto& info) { return std::string(info.param.name); });

// Sends `request`, ends the sending direction as `printf ... | nc -N` does,
// and collects the answer until the server closes; runs the event loop
// meanwhile, since the hub lives on this thread.
QByteArray halfClosedExchange(quint16 port, const QByteArray& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    qsizetype sent = 0;
    bool ended = false;
    QByteArray answer;
    const bool closed = waitUntil([&] {
        if (sent < request.size()) {
            const ssize_t n =
                ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
            sent += n > 0 ? n : 0;
        } else if (!ended) {
            ended = ::shutdown(fd, SHUT_WR) == 0;
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            answer.append(buffer, n);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != ENOTCONN);
    });
    ::close(fd);
    EXPECT_TRUE(closed) << "the server kept the connection open";
    return answer;
}

// A client that ends its direction right after its request still gets the
// answer, and one that ends it mid-request is let go.
TEST_F(HubTest, HalfClosedClients) {
    startHub();
    const QByteArray page =
        halfClosedExchange(hub->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(page.startsWith("HTTP/1.1 200 ")) << page.left(100).data();
    EXPECT_EQ(halfClosedExchange(hub->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"), "");

    const QByteArray upgrade = halfClosedExchange(hub->port(), kUpgrade + text("status"));
    EXPECT_TRUE(upgrade.startsWith("HTTP/1.1 101 ")) << upgrade.left(100).data();
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }));
    EXPECT_EQ(messages[0].second, "status");
    EXPECT_TRUE(waitUntil(
        [&] { return hub->openConnectionCount() == 0 && hub->pendingUpgradeCount() == 0; }));
}

// The answer to a plain request is not lost to a reset when the client has
// sent more than the server read: the server ends its side and waits for
// the client's before it lets go.
TEST_F(HubTest, PageArrivesWholeDespiteUnreadInput) {
    startHub();
    const QByteArray page = httpExchange(hub->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(page.startsWith("HTTP/1.1 200 ")) << page.left(100).data();
    const QByteArray withTrailer = httpExchange(
        hub->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + QByteArray(256 * 1024, 'x'));
    EXPECT_EQ(withTrailer, page);
}

} // namespace
} // namespace net::test
