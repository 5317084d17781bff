#pragma once

#include "connection.h"
#include "net/hixie76_frame_parser.h"
#include "net/hub_options.h"

#include <vector>

namespace net {

class StreamSocket;

// A connection speaking draft-76 framing, after its handshake was answered.
class Hixie76Connection final : public Connection {
public:
    // Takes ownership of the socket; `early` holds what the client sent
    // after its handshake before it was answered: its first frames.
    Hixie76Connection(quint64 id, StreamSocket* socket, QByteArray early, const HubOptions& options,
                      ConnectionObserver& observer);

    void open() override;
    void send(const OutgoingText& message) override;
    void refuse() override;

private:
    // Parses what the client sent and hands it to handle().
    bool consume(QByteArrayView bytes);
    // False once nothing more is to be read from this connection.
    bool handle(const std::vector<hixie76::FrameEvent>& events);

    StreamSocket* socket_;
    hixie76::FrameParser parser_;
    QByteArray early_;
    bool refused_ = false;
    qint64 maxPendingOutputBytes_;
    std::chrono::milliseconds closingTimeout_;
};

} // namespace net
