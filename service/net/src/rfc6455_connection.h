#pragma once

#include "connection.h"
#include "net/hub_options.h"

class QTcpSocket;
class QWebSocket;

namespace net {

// A connection Qt has upgraded; Qt does the framing, we add the limits.
class Rfc6455Connection final : public Connection {
public:
    // Takes ownership of the socket; `transport` is the TCP socket it was
    // upgraded from, which Qt keeps using underneath.
    Rfc6455Connection(quint64 id, QWebSocket* socket, QTcpSocket& transport,
                      const HubOptions& options, ConnectionObserver& observer);

    void open() override;
    void send(const OutgoingText& message) override;
    void refuse() override;

private:
    // Drops the client, from the event loop, once more than the limit waits
    // to be sent to it.
    void dropIfBacklogged();

    QWebSocket* socket_;
    qint64 maxPendingOutputBytes_;
    std::chrono::milliseconds closingTimeout_;
};

} // namespace net
