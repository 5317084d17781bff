#pragma once

#include "net/web_socket_hub.h"

#include <QStringList>
#include <QTcpSocket>
#include <QWebSocket>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace net::test {

using namespace std::chrono_literals;

// Runs the test thread's event loop until done() holds; false on timeout.
// Timeouts are generous: they only stop a broken test from hanging.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);

// A browser speaking RFC 6455; an empty origin sends no Origin header. One
// that is expected to be refused may be closed before it is seen open.
class RfcClient {
public:
    explicit RfcClient(quint16 port, const QString& host = QStringLiteral("127.0.0.1"),
                       const QString& origin = {}, bool mayBeRefused = false);
    bool isOpen() const { return socket.state() == QAbstractSocket::ConnectedState; }

    QWebSocket socket;
    QStringList received;
    bool disconnected = false;
};

// An old browser speaking draft-76, with the draft's example keys. Its
// origin is the page's on 127.0.0.1 unless given; nullopt sends none.
class HixieClient {
public:
    explicit HixieClient(quint16 port);
    HixieClient(quint16 port, const std::optional<QByteArray>& origin);
    bool isOpen() const { return socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QString& text);
    void sendRaw(const QByteArray& bytes);

    QTcpSocket socket;
    QStringList received;
    bool disconnected = false;
    // The handshake answer, as received.
    QByteArray handshake;

private:
    void readAll();
    QByteArray pending_;
};

// Sends a request and collects everything until the server closes.
QByteArray httpExchange(quint16 port, const QByteArray& request);

// A hub on an ephemeral loopback port; the messages it reports are
// collected on the test thread.
class HubTest : public testing::Test {
protected:
    HubTest();
    void startHub(HubOptions options = {}, AdmissionCheck check = {});

    std::unique_ptr<WebSocketHub> hub;
    std::vector<std::pair<quint64, QString>> messages;
};

} // namespace net::test
