#include "test_clients.h"

namespace net::test {
namespace {

// A client that completes its handshake and then never reads: its socket
// takes one byte and leaves the rest in the kernel.
struct NonReader {
    const char* name;
    QByteArray request;
};

void PrintTo(const NonReader& c, std::ostream* os) {
    *os << c.name;
}

class SlowClient : public HubTest, public testing::WithParamInterface<NonReader> {};

TEST_P(SlowClient, IsDroppedWhileOthersKeepReceiving) {
    HubOptions options;
    options.maxPendingOutputBytes = 256 * 1024;
    startHub(options);
    RfcClient reader(hub->port());

    QTcpSocket stalled;
    stalled.setReadBufferSize(1);
    stalled.connectToHost(QHostAddress::LocalHost, hub->port());
    ASSERT_TRUE(stalled.waitForConnected(20000));
    stalled.write(GetParam().request);
    ASSERT_TRUE(waitUntil([&] { return hub->openConnectionCount() == 2; }));

    // Each broadcast is read by the good client before the next, so only
    // the stalled one falls behind; the kernel's buffers take some
    // megabytes before the hub's own queue starts to grow.
    const QString chunk(60 * 1024, 'x');
    int sent = 0;
    while (hub->openConnectionCount() == 2 && sent < 2000) {
        hub->Broadcast(chunk);
        ++sent;
        ASSERT_TRUE(waitUntil([&] { return reader.received.size() == sent; }));
    }
    EXPECT_EQ(hub->openConnectionCount(), 1) << "after " << sent << " messages";
    hub->Broadcast("after");
    ASSERT_TRUE(waitUntil([&] { return reader.received.size() == sent + 1; }));
    EXPECT_EQ(reader.received.last(), "after");
    EXPECT_TRUE(reader.isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    BothKinds, SlowClient,
    testing::Values(
        NonReader{"rfc6455",
                  "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n"},
        NonReader{"hixie76", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
                             "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n\r\n^n:ds[4U"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace net::test

namespace net::test {
namespace {

// Client frames are masked; a zero mask leaves the payload as it is.
QByteArray maskedPing(qsizetype payloadSize) {
    QByteArray frame("\x89", 1);
    frame += char(0x80 | payloadSize);
    frame += QByteArray(4, '\0');
    frame += QByteArray(payloadSize, 'p');
    return frame;
}

// Qt answers each ping with a pong, queued like any reply: a client that
// pings and never reads is dropped once they pass the limit, however long
// it keeps pinging.
TEST_F(HubTest, PingingClientThatNeverReadsIsDropped) {
    HubOptions options;
    options.maxPendingOutputBytes = 64 * 1024;
    startHub(options);
    RfcClient bystander(hub->port());

    QTcpSocket pinger;
    pinger.setReadBufferSize(1);
    bool dropped = false;
    QObject::connect(&pinger, &QTcpSocket::disconnected, [&] { dropped = true; });
    QObject::connect(&pinger, &QTcpSocket::errorOccurred, [&] { dropped = true; });
    pinger.connectToHost(QHostAddress::LocalHost, hub->port());
    ASSERT_TRUE(pinger.waitForConnected(20000));
    pinger.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return hub->openConnectionCount() == 2; }));

    // The kernel's buffers take some megabytes of pongs before the hub's own
    // queue starts to grow; without a limit on it this goes on for ever.
    const QByteArray burst = maskedPing(125).repeated(500);
    constexpr qint64 kGiveUpAfter = 64 * 1024 * 1024;
    qint64 sent = 0;
    while (!dropped && sent < kGiveUpAfter) {
        pinger.write(burst);
        sent += burst.size();
        ASSERT_TRUE(waitUntil([&] { return dropped || pinger.bytesToWrite() == 0; }));
    }
    ASSERT_TRUE(waitUntil([&] { return hub->openConnectionCount() == 1; }))
        << "still connected after " << sent << " bytes of pings";
    EXPECT_TRUE(dropped);
    hub->Broadcast("after");
    ASSERT_TRUE(waitUntil([&] { return !bystander.received.isEmpty(); }));
    EXPECT_EQ(bystander.received.last(), "after");
}

} // namespace
} // namespace net::test
