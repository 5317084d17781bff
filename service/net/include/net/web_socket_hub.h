#pragma once

#include "net/hub_options.h"
#include "net/listen_error.h"

#include <QObject>
#include <QString>
#include <memory>

namespace net {

class NetworkThread;

// The service's WebSocket server on the loopback addresses. Browsers speaking
// RFC 6455 or the old draft-76 protocol connect; a plain GET / gets a small
// test page. All socket work runs on a thread of the hub's own, so the owner
// may block in its handler (a slow card reader) without the network stalling.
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
    // Closes every connection and joins the network thread. Idempotent.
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
    std::unique_ptr<NetworkThread> thread_;
    quint16 port_ = 0;
};

} // namespace net
