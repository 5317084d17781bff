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
