/*
 * End-to-end tests of WebSocketHub with RFC 6455 and draft-76 clients over loopback. They cover
 * per-connection order and ids, broadcast, message framing and size limits, handshake deadlines
 * and refusals, a blocked receiver, and the rules for start and stop. The hub and the clients only
 * advance while a test is inside waitUntil, so each test waits for openConnectionCount or
 * pendingUpgradeCount before relying on a connection being counted.
 */
#include "test_clients.h"

#include <QTcpServer>
#include <QThread>
#include <map>

namespace net::test {
namespace {

class WebSocketHubTest : public HubTest {};

TEST_F(WebSocketHubTest, MessagesFromBothKindsArriveInOrder) {
    startHub();
    RfcClient rfc(hub->port());
    HixieClient hixie(hub->port());

    // Sends alternate between the two clients, and each must arrive before the next is sent, so
    // messages ends up in send order; the last text is non-ASCII to exercise UTF-8 in draft-76
    // frames.
    const std::pair<bool, QString> sequence[] = {
        {true, "r1"}, {false, "h1"}, {true, "r2"}, {false, QStringLiteral("状态")}};
    QStringList expected;
    for (const auto& [fromRfc, text] : sequence) {
        if (fromRfc)
            rfc.socket.sendTextMessage(text);
        else
            hixie.send(text);
        expected.append(text);
        const size_t before = messages.size();
        ASSERT_TRUE(waitUntil([&] { return messages.size() > before; })) << text.toStdString();
    }
    QStringList texts;
    for (const auto& m : messages)
        texts.append(m.second);
    EXPECT_EQ(texts, expected);
    // Indices 0 and 2 came from the RFC client and 1 and 3 from the draft-76 one, so ids must
    // match within a connection and differ between connections.
    EXPECT_NE(messages[0].first, messages[1].first) << "each connection has its own id";
    EXPECT_EQ(messages[0].first, messages[2].first);
    EXPECT_EQ(messages[1].first, messages[3].first);
}

TEST_F(WebSocketHubTest, BroadcastReachesEveryClientIncludingTheSender) {
    startHub();
    // Every received message is echoed to all clients; waiting for three open connections first
    // makes sure each client is counted before the first broadcast.
    QObject::connect(hub.get(), &WebSocketHub::textMessageReceived, hub.get(),
                     [this](quint64, const QString& text) { hub->Broadcast("re: " + text); });
    RfcClient a(hub->port());
    RfcClient b(hub->port());
    HixieClient c(hub->port());
    ASSERT_TRUE(waitUntil([&] { return hub->openConnectionCount() == 3; }));

    a.socket.sendTextMessage("status");
    const QStringList expected = {"re: status"};
    ASSERT_TRUE(waitUntil([&] {
        return a.received.size() == 1 && b.received.size() == 1 && c.received.size() == 1;
    }));
    EXPECT_EQ(a.received, expected);
    EXPECT_EQ(b.received, expected);
    EXPECT_EQ(c.received, expected);

    c.send(QStringLiteral("读卡"));
    ASSERT_TRUE(waitUntil([&] { return a.received.size() == 2 && c.received.size() == 2; }));
    EXPECT_EQ(c.received.last(), QStringLiteral("re: 读卡"));
    EXPECT_EQ(a.received.last(), QStringLiteral("re: 读卡"));
}

TEST_F(WebSocketHubTest, FragmentedMessageArrivesOnceWhole) {
    startHub();
    RfcClient client(hub->port());
    // Frames of 3 bytes split the text into many continuation frames, yet only one message may be
    // reported, and the following message must start fresh.
    client.socket.setOutgoingFrameSize(3);
    client.socket.sendTextMessage("ReadCdr, in pieces");
    ASSERT_TRUE(waitUntil([&] { return !messages.empty(); }));
    client.socket.sendTextMessage("next");
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 2; }));
    EXPECT_EQ(messages[0].second, "ReadCdr, in pieces");
    EXPECT_EQ(messages[1].second, "next");
}

TEST_F(WebSocketHubTest, BinaryMessagesAreIgnored) {
    startHub();
    RfcClient rfc(hub->port());
    HixieClient hixie(hub->port());
    rfc.socket.sendBinaryMessage("status");
    // A length-prefixed draft-76 frame is binary data.
    hixie.sendRaw(QByteArray("\x80\x06status", 8));
    rfc.socket.sendTextMessage("after-rfc");
    hixie.send("after-hixie");
    // The two connections may be handled in either order, so the texts are sorted before
    // comparing; the binary frames must not appear among them.
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 2; }));
    QStringList texts = {messages[0].second, messages[1].second};
    texts.sort();
    EXPECT_EQ(texts, QStringList({"after-hixie", "after-rfc"}));
}

TEST_F(WebSocketHubTest, MessageAtTheLimitPassesAndOneByteMoreClosesOnlyThatConnection) {
    HubOptions options;
    startHub(options);
    // Each character is one UTF-8 byte, so atLimit is exactly maxMessageBytes bytes and overLimit
    // is one byte more.
    const QString atLimit(options.maxMessageBytes, 'a');
    const QString overLimit(options.maxMessageBytes + 1, 'b');
    RfcClient bystander(hub->port());

    {
        // Each client lives in its own scope and is gone before the other kind is tried; the
        // bystander stays open through both.
        RfcClient rfc(hub->port());
        rfc.socket.sendTextMessage(atLimit);
        ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }));
        EXPECT_EQ(messages.back().second.size(), atLimit.size());
        rfc.socket.sendTextMessage(overLimit);
        EXPECT_TRUE(waitUntil([&] { return rfc.disconnected; }));
    }
    {
        HixieClient hixie(hub->port());
        hixie.send(atLimit);
        ASSERT_TRUE(waitUntil([&] { return messages.size() == 2; }));
        EXPECT_EQ(messages.back().second.size(), atLimit.size());
        hixie.send(overLimit);
        EXPECT_TRUE(waitUntil([&] { return hixie.disconnected; }));
    }
    // Neither over-limit message reached messages.
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_TRUE(bystander.isOpen());
    bystander.socket.sendTextMessage("still here");
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 3; }));
    EXPECT_EQ(messages.back().second, "still here");
}

TEST_F(WebSocketHubTest, HixieClosingHandshakeIsAnswered) {
    startHub();
    HixieClient hixie(hub->port());
    ASSERT_TRUE(waitUntil([&] { return hub->openConnectionCount() == 1; }));
    QByteArray tail;
    // The client's own frame parser is detached so the raw bytes after the handshake land in tail;
    // the hub must echo the 0xFF 0x00 close frame before it closes.
    QObject::disconnect(&hixie.socket, &QTcpSocket::readyRead, nullptr, nullptr);
    QObject::connect(&hixie.socket, &QTcpSocket::readyRead,
                     [&] { tail += hixie.socket.readAll(); });
    hixie.sendRaw(QByteArray("\xFF\x00", 2));
    ASSERT_TRUE(waitUntil([&] { return hixie.disconnected; }));
    EXPECT_EQ(tail, QByteArray("\xFF\x00", 2));
    EXPECT_TRUE(waitUntil([&] { return hub->openConnectionCount() == 0; }));
}

TEST_F(WebSocketHubTest, UnfinishedHandshakeIsClosedAtTheDeadline) {
    HubOptions options;
    options.handshakeTimeout = 200ms;
    startHub(options);
    // Upgraded before the silent ones: their deadlines pass first, and must
    // not touch them.
    RfcClient rfc(hub->port());
    HixieClient hixie(hub->port());

    struct Silent {
        const char* what;
        QByteArray sent;
    } const cases[] = {
        {"nothing at all", ""},
        {"half a head", "GET / HTTP/1.1\r\nHost: a"},
        {"draft-76 head without its key bytes",
         "GET / HTTP/1.1\r\nHost: a\r\nSec-WebSocket-Key1: 1 0\r\nSec-WebSocket-Key2: 1 0\r\n\r\n"
         "1234"},
    };
    // Each silent socket must be closed by the 200 ms handshakeTimeout. The third case sends a
    // full draft-76 head but fewer trailing key bytes than the 8 that HixieClient sends.
    for (const Silent& c : cases) {
        QTcpSocket silent;
        bool closed = false;
        QObject::connect(&silent, &QTcpSocket::disconnected, [&] { closed = true; });
        silent.connectToHost(QHostAddress::LocalHost, hub->port());
        ASSERT_TRUE(silent.waitForConnected(20000));
        silent.write(c.sent);
        EXPECT_TRUE(waitUntil([&] { return closed; })) << c.what;
    }
    // The deadlines of the silent sockets must not have closed the clients that upgraded earlier.
    EXPECT_TRUE(rfc.isOpen());
    EXPECT_TRUE(hixie.isOpen());
    hub->Broadcast("alive");
    EXPECT_TRUE(waitUntil([&] { return rfc.received.size() == 1 && hixie.received.size() == 1; }));
}

// Handshakes that Qt turns down (here: a version it does not speak) keep
// nothing once they are closed, however many come and however long their
// heads; an upgrade that succeeds afterwards is not needed to clean up.
TEST_F(WebSocketHubTest, RefusedUpgradesLeaveNothingBehind) {
    startHub();
    // Version 99 is turned down, and the 7000-byte origin makes each head large, so any head kept
    // after a refusal would show in pendingUpgradeCount.
    const QByteArray refused =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 99\r\nOrigin: http://" +
        QByteArray(7000, 'a') + ".example\r\n\r\n";
    for (int i = 0; i < 100; ++i) {
        const QByteArray answer = httpExchange(hub->port(), refused);
        ASSERT_FALSE(answer.startsWith("HTTP/1.1 101")) << answer.left(200).data();
        // pendingUpgradeCount must fall back to zero after each refusal, so a leak is reported at
        // the attempt that caused it.
        ASSERT_TRUE(waitUntil([&] { return hub->pendingUpgradeCount() == 0; }))
            << "after " << i + 1 << " refused upgrades: " << hub->pendingUpgradeCount() << " kept";
    }
    RfcClient client(hub->port());
    EXPECT_TRUE(client.isOpen());
    EXPECT_EQ(hub->pendingUpgradeCount(), 0);
}

TEST_F(WebSocketHubTest, BlockedOwnerLosesAndReordersNothing) {
    startHub();
    // Only the first message blocks the test thread, for 1.5 s; the other 99 pile up meanwhile and
    // must still come out complete and in order.
    bool blocked = false;
    // A card read holding the owner's thread for a while.
    QObject::connect(hub.get(), &WebSocketHub::textMessageReceived, hub.get(), [&] {
        if (!blocked) {
            blocked = true;
            QThread::msleep(1500);
        }
    });
    RfcClient rfc(hub->port());
    HixieClient hixie(hub->port());
    QStringList sentRfc, sentHixie;
    for (int i = 0; i < 50; ++i) {
        sentRfc.append(QStringLiteral("rfc-%1").arg(i));
        sentHixie.append(QStringLiteral("hixie-%1").arg(i));
        rfc.socket.sendTextMessage(sentRfc.last());
        hixie.send(sentHixie.last());
    }
    // flush sends the RFC client's queued frames right away instead of waiting for the event loop.
    rfc.socket.flush();
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 100; }));
    EXPECT_TRUE(blocked);
    std::map<quint64, QStringList> byConnection;
    for (const auto& [id, text] : messages)
        byConnection[id].append(text);
    ASSERT_EQ(byConnection.size(), 2u);
    QList<QStringList> got;
    for (const auto& [id, texts] : byConnection)
        got.append(texts);
    // The map is ordered by id, not by client kind, so the two lists are swapped when the first
    // one is not the RFC sequence.
    if (got[0] != sentRfc)
        std::swap(got[0], got[1]);
    EXPECT_EQ(got[0], sentRfc);
    EXPECT_EQ(got[1], sentHixie);
}

TEST_F(WebSocketHubTest, ListensOnIpv6LoopbackWhereAvailable) {
    QTcpServer probe;
    // The probe only checks that ::1 can be bound; the client then connects to ::1 on the hub's
    // port.
    if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
        GTEST_SKIP() << "no IPv6 loopback on this system";
    probe.close();
    startHub();
    RfcClient client(hub->port(), QStringLiteral("::1"));
    client.socket.sendTextMessage("over ipv6");
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }));
    EXPECT_EQ(messages[0].second, "over ipv6");
}

TEST(WebSocketHubStart, PortInUseNamesAddressPortAndReason) {
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    const quint16 port = squatter.serverPort();
    WebSocketHub hub;
    try {
        hub.start(port);
        FAIL() << "start() succeeded on a port in use";
    } catch (const ListenError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("127.0.0.1"), std::string::npos) << message;
        EXPECT_NE(message.find("port " + std::to_string(port) + " is already in use"),
                  std::string::npos)
            << message;
    }
    EXPECT_EQ(hub.port(), 0);
}

TEST_F(WebSocketHubTest, StartTwiceIsRefusedAndStopIsRepeatable) {
    startHub();
    // A second start throws logic_error and must leave the running hub usable.
    EXPECT_THROW(hub->start(0), std::logic_error);
    RfcClient client(hub->port());
    ASSERT_TRUE(waitUntil([&] { return hub->openConnectionCount() == 1; }));
    hub->stop();
    EXPECT_EQ(hub->port(), 0);
    EXPECT_EQ(hub->openConnectionCount(), 0);
    EXPECT_TRUE(waitUntil([&] { return client.disconnected; }));
    // A second stop, and a broadcast with no connections, must both go through without throwing.
    hub->stop();
    hub->Broadcast("nobody listens");
}

} // namespace
} // namespace net::test
