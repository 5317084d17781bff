#include "hixie76_connection.h"

#include "read_chunk.h"
#include "stream_socket.h"

#include <QPointer>

namespace net {

using hixie76::FrameEvent;

Hixie76Connection::Hixie76Connection(quint64 id, StreamSocket* socket, QByteArray early,
                                     const HubOptions& options, ConnectionObserver& observer)
    : Connection(id, observer), socket_(socket), parser_(options.maxMessageBytes),
      early_(std::move(early)), maxPendingOutputBytes_(options.maxPendingOutputBytes),
      closingTimeout_(options.handshakeTimeout) {
    socket_->setParent(this);
    socket_->setReadHandler({});
    socket_->setClosedHandler([this] { reportClosed(); });
}

void Hixie76Connection::open() {
    startReading(*socket_, std::exchange(early_, {}),
                 [this](QByteArrayView bytes) { return consume(bytes); });
}

void Hixie76Connection::send(const OutgoingText& message) {
    if (refused_ || !socket_->isOpen())
        return;
    socket_->write(message.hixieFrame());
    if (socket_->bytesToWrite() > maxPendingOutputBytes_)
        socket_->abort();
}

void Hixie76Connection::refuse() {
    if (refused_ || !socket_->isOpen())
        return;
    refused_ = true;
    // Draft-76 has no way to give a reason; the closing frame is all it has.
    socket_->write(hixie76::kCloseFrame);
    // A client that stopped reading would keep the socket closing forever.
    socket_->closeAfterWriting(closingTimeout_);
}

bool Hixie76Connection::consume(QByteArrayView bytes) {
    std::vector<FrameEvent> events;
    parser_.feed(bytes, events);
    return handle(events);
}

bool Hixie76Connection::handle(const std::vector<FrameEvent>& events) {
    // Whoever a message reaches may close or, from a nested event loop, even
    // delete this connection before the next one is looked at.
    const QPointer<Hixie76Connection> alive(this);
    for (const FrameEvent& event : events) {
        if (!alive || !socket_->isOpen())
            return false;
        switch (event.kind) {
        case FrameEvent::Kind::Text:
            // Old clients are not held to strict UTF-8: bad sequences
            // become U+FFFD rather than costing the message.
            if (!refused_)
                reportText(QString::fromUtf8(event.payload));
            break;
        case FrameEvent::Kind::Close:
            socket_->write(hixie76::kCloseFrame);
            socket_->closeAfterWriting(closingTimeout_);
            return false;
        case FrameEvent::Kind::TooLarge:
            socket_->abort();
            return false;
        }
    }
    return alive && socket_->isOpen();
}

} // namespace net
