#pragma once

#include "connection.h"
#include "net/hub_options.h"

class QWebSocket;

namespace net {

// A connection Qt has upgraded; Qt does the framing, we add the limits.
class Rfc6455Connection final : public Connection {
public:
    // Takes ownership of the socket.
    Rfc6455Connection(quint64 id, QWebSocket* socket, const HubOptions& options,
                      ConnectionObserver& observer);

    void open() override;
    void send(const OutgoingText& message) override;
    void refuse() override;

private:
    QWebSocket* socket_;
    qint64 maxPendingOutputBytes_;
    std::chrono::milliseconds closingTimeout_;
};

} // namespace net
