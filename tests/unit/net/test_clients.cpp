/*
 * Helpers shared by the hub tests. Every wait goes through waitUntil, which runs the single
 * QCoreApplication's events on the test thread, so the signal handlers connected here only fill in
 * message lists and disconnected flags while a test is waiting. RfcClient drives a QWebSocket.
 * HixieClient writes the draft-76 handshake by hand on a QTcpSocket and splits what comes back
 * into the handshake answer and text frames. HubTest creates the application object before any hub
 * exists, and startHub records every message the hub reports into messages.
 */
#include "test_clients.h"

#include "net/hixie76_frame_parser.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace net::test {
namespace {

// One application object for the whole test program; Qt wants exactly one.
void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    // These are static because QCoreApplication keeps references to argc and argv, so they must
    // outlive the application object.
    static int argc = 1;
    static char name[] = "net_hub_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

} // namespace

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    // done is checked before the deadline, so a condition that already holds returns true even
    // with a zero timeout; the 1 ms sleep keeps the loop from spinning while nothing is pending.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
    }
    return true;
}

RfcClient::RfcClient(quint16 port, const QString& host, const QString& origin, bool mayBeRefused)
    : socket(origin) {
    QObject::connect(&socket, &QWebSocket::textMessageReceived,
                     [this](const QString& text) { received.append(text); });
    QObject::connect(&socket, &QWebSocket::disconnected, [this] { disconnected = true; });
    const QString hostPart = host.contains(':') ? '[' + host + ']' : host;
    socket.open(QUrl(QStringLiteral("ws://%1:%2/").arg(hostPart).arg(port)));
    // This passes if the socket opened. For a client allowed to be refused, it also passes if the
    // socket was closed with any code other than a normal close. A timeout fails either way.
    EXPECT_TRUE(
        waitUntil([this] { return isOpen() || disconnected; }) &&
        (isOpen() || (mayBeRefused && socket.closeCode() != QWebSocketProtocol::CloseCodeNormal)))
        << "RFC 6455 client could not connect: " << socket.errorString().toStdString();
}

HixieClient::HixieClient(quint16 port)
    : HixieClient(port, "http://127.0.0.1:" + QByteArray::number(port)) {}

HixieClient::HixieClient(quint16 port, const std::optional<QByteArray>& origin) {
    QObject::connect(&socket, &QTcpSocket::readyRead, [this] { readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [this] { disconnected = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket.waitForConnected(20000));
    const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
    socket.write("GET /demo HTTP/1.1\r\n"
                 "Upgrade: WebSocket\r\n"
                 "Connection: Upgrade\r\n"
                 "Host: " +
                 host + "\r\n" + (origin ? "Origin: " + *origin + "\r\n" : QByteArray()) +
                 "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
                 "Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n"
                 "\r\n"
                 "^n:ds[4U");
    // The expected answer echoes the origin that was sent, or the literal null when none was sent,
    // plus the host and path of the request, followed by 16 response bytes; comparing the whole
    // string also checks the server's challenge answer.
    const QByteArray expected = "HTTP/1.1 101 WebSocket Protocol Handshake\r\n"
                                "Upgrade: WebSocket\r\n"
                                "Connection: Upgrade\r\n"
                                "Sec-WebSocket-Origin: " +
                                origin.value_or("null") +
                                "\r\n"
                                "Sec-WebSocket-Location: ws://" +
                                host +
                                "/demo\r\n"
                                "\r\n"
                                "8jKS'y:G*Co,Wxa-";
    // readAll sets handshake in one step, only once the header and its 16 trailing bytes are all
    // in, so a size check is enough; a disconnect ends the wait early and the comparison below
    // then fails.
    EXPECT_TRUE(waitUntil([&] { return handshake.size() >= expected.size() || disconnected; }));
    EXPECT_EQ(handshake, expected);
}

void HixieClient::readAll() {
    pending_ += socket.readAll();
    if (handshake.isEmpty()) {
        // The handshake is the header up to the blank line plus 16 bytes. If "\r\n\r\n" starts at
        // index 100, the header ends at 104 and handshake takes 120 bytes; until then nothing is
        // parsed.
        const qsizetype end = pending_.indexOf("\r\n\r\n");
        if (end < 0 || pending_.size() < end + 4 + 16)
            return;
        handshake = pending_.first(end + 4 + 16);
        pending_.remove(0, handshake.size());
    }
    // A fresh parser on each call is enough, because only complete frames, up to the last 0xFF,
    // are ever fed to it.
    hixie76::FrameParser parser(16 * 1024 * 1024);
    std::vector<hixie76::FrameEvent> events;
    // Keep an unfinished frame for the next read.
    const qsizetype lastEnd = pending_.lastIndexOf('\xFF');
    if (lastEnd < 0)
        return;
    parser.feed(QByteArrayView(pending_).first(lastEnd + 1), events);
    pending_.remove(0, lastEnd + 1);
    // Only text events are kept; every other event kind is dropped.
    for (const auto& event : events) {
        if (event.kind == hixie76::FrameEvent::Kind::Text)
            received.append(QString::fromUtf8(event.payload));
    }
}

void HixieClient::send(const QString& text) {
    sendRaw(hixie76::textFrame(text));
}

void HixieClient::sendRaw(const QByteArray& bytes) {
    socket.write(bytes);
    // flush pushes the bytes to the socket right away instead of waiting for the event loop.
    socket.flush();
}

QByteArray httpExchange(quint16 port, const QByteArray& request) {
    QTcpSocket socket;
    QByteArray answer;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket.waitForConnected(20000));
    socket.write(request);
    EXPECT_TRUE(waitUntil([&] { return closed; })) << "the server kept the connection open";
    // This final read picks up any bytes still buffered when disconnected fired.
    answer += socket.readAll();
    return answer;
}

HubTest::HubTest() {
    ensureApplication();
}

void HubTest::startHub(HubOptions options, AdmissionCheck check) {
    // The hub listens on port 0 so the system picks a free port; a port still 0 after start means
    // the hub did not listen.
    hub = std::make_unique<WebSocketHub>(options);
    hub->setAdmissionCheck(std::move(check));
    // The connection's context is the hub, so it ends with the hub; messages holds the connection
    // id and text in the order they arrived.
    QObject::connect(hub.get(), &WebSocketHub::textMessageReceived, hub.get(),
                     [this](quint64 id, const QString& text) { messages.emplace_back(id, text); });
    hub->start(0);
    ASSERT_NE(hub->port(), 0);
}

} // namespace net::test
