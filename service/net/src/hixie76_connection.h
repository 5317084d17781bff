#pragma once

#include "connection.h"
#include "net/hixie76_frame_parser.h"
#include "net/hub_options.h"

class QTcpSocket;

namespace net {

// A connection speaking draft-76 framing, after its handshake was answered.
class Hixie76Connection final : public Connection {
public:
    // Takes ownership of the socket; bytes already buffered in it are the
    // first frames.
    Hixie76Connection(quint64 id, QTcpSocket* socket, const HubOptions& options,
                      ConnectionObserver& observer);

    void open() override;
    void send(const OutgoingText& message) override;
    void refuse() override;

private:
    void readFrames();

    QTcpSocket* socket_;
    hixie76::FrameParser parser_;
    qint64 maxPendingOutputBytes_;
    std::chrono::milliseconds closingTimeout_;
};

} // namespace net
