#pragma once

#include "net/hub_options.h"
#include "net/listen_error.h"

#include <QObject>
#include <QString>
#include <memory>

namespace net {

class NetworkWorker;

// The service's WebSocket server on the loopback addresses. Browsers speaking
// RFC 6455 or the old draft-76 protocol connect; a plain GET / gets a small
// test page.
//
// Sockets are served on the owner's thread, like the handler. A second thread
// would keep reading while a card is read, but every command would then pay
// two thread hand-overs, which cost more than the whole command on a
// zero-delay reader. While the owner blocks, incoming data waits in the
// system's socket buffers and is taken afterwards: each connection's messages
// in their order, connections in the order the event loop finds them ready.
//
// Create, start, stop and broadcast from the owner's thread.
class WebSocketHub : public QObject {
    Q_OBJECT

public:
    explicit WebSocketHub(HubOptions options = {}, QObject* parent = nullptr);
    ~WebSocketHub() override;

    // Listens on 127.0.0.1 and, where the system has IPv6, ::1. Port 0 takes
    // an ephemeral one (see port()). Throws ListenError when 127.0.0.1 (or an
    // existing ::1) cannot be bound, std::logic_error when already started.
    void start(quint16 port);
    // Closes every connection and stops listening. Idempotent.
    void stop();

    // The port bound by start(); 0 when not listening.
    quint16 port() const { return port_; }
    // WebSocket connections of both kinds that are open now.
    qsizetype openConnectionCount() const;

    // Sends one text message to every open connection, the sender of the
    // message being answered included. Returns at once.
    void Broadcast(const QString& text);

signals:
    // Every complete text message from any client, in arrival order.
    // Binary messages, connects and disconnects emit nothing.
    void textMessageReceived(quint64 connectionId, const QString& text);

private:
    HubOptions options_;
    std::unique_ptr<NetworkWorker> worker_;
    quint16 port_ = 0;
};

} // namespace net
