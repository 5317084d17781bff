#pragma once

#include "connection.h"
#include "net/hub_options.h"
#include "net/rfc6455_frame.h"

#include <vector>

namespace net {

class StreamSocket;

// A connection whose RFC 6455 handshake was answered: our framing, ping and
// closing handshake on the bare socket, within the hub's limits.
class Rfc6455Connection final : public Connection {
public:
    // Takes ownership of the socket; `early` holds what the client sent
    // after its handshake before it was answered: its first frames.
    Rfc6455Connection(quint64 id, StreamSocket* socket, QByteArray early, const HubOptions& options,
                      ConnectionObserver& observer);
    ~Rfc6455Connection() override;

    void open() override;
    void send(const OutgoingText& message) override;
    void refuse() override;

private:
    enum class State {
        Open,
        Refused, // our closing frame sent; waiting for the client's
        Closing, // the closing handshake is over, or the client broke the protocol
    };

    // Parses what the client sent and hands it to handle().
    bool consume(QByteArrayView bytes);
    // False once nothing more is to be read from this connection.
    bool handle(const std::vector<rfc6455::FrameEvent>& events);
    void finish(const QByteArray& closingFrame);
    void dropIfBacklogged();

    StreamSocket* socket_;
    rfc6455::FrameParser parser_;
    QByteArray early_;
    State state_ = State::Open;
    qint64 maxPendingOutputBytes_;
    std::chrono::milliseconds closingTimeout_;
};

} // namespace net
