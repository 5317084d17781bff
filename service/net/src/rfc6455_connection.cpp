#include "rfc6455_connection.h"

#include "read_chunk.h"
#include "stream_socket.h"

#include <QPointer>
#include <QTimer>

namespace net {

using rfc6455::FrameEvent;

Rfc6455Connection::Rfc6455Connection(quint64 id, StreamSocket* socket, QByteArray early,
                                     const HubOptions& options, ConnectionObserver& observer)
    : Connection(id, observer), socket_(socket), parser_(options.maxMessageBytes),
      early_(std::move(early)), maxPendingOutputBytes_(options.maxPendingOutputBytes),
      closingTimeout_(options.handshakeTimeout) {
    socket_->setParent(this);
    socket_->setReadHandler({});
    socket_->setClosedHandler([this] { reportClosed(); });
}

Rfc6455Connection::~Rfc6455Connection() {
    // The service is going away with the client still there: say so, as far
    // as the kernel takes it without waiting.
    if (state_ == State::Open && socket_->isOpen())
        socket_->write(rfc6455::closeFrame(rfc6455::close_code::kGoingAway));
}

void Rfc6455Connection::open() {
    startReading(*socket_, std::exchange(early_, {}),
                 [this](QByteArrayView bytes) { return consume(bytes); });
}

bool Rfc6455Connection::consume(QByteArrayView bytes) {
    std::vector<FrameEvent> events;
    parser_.feed(bytes, events);
    return handle(events);
}

bool Rfc6455Connection::handle(const std::vector<FrameEvent>& events) {
    // Whoever a message reaches may close or, from a nested event loop, even
    // delete this connection before the next one is looked at.
    const QPointer<Rfc6455Connection> alive(this);
    for (const FrameEvent& event : events) {
        if (!alive || !socket_->isOpen())
            return false;
        switch (event.kind) {
        case FrameEvent::Kind::Text:
            if (state_ == State::Open)
                reportText(QString::fromUtf8(event.payload));
            break;
        case FrameEvent::Kind::Binary: // nothing the service understands
        case FrameEvent::Kind::Pong:
            break;
        case FrameEvent::Kind::Ping:
            if (state_ == State::Open) {
                socket_->write(rfc6455::pongFrame(event.payload));
                // A client that pings and never reads piles up pongs.
                dropIfBacklogged();
            }
            break;
        case FrameEvent::Kind::Close:
            finish(event.code == rfc6455::close_code::kNoStatus ? rfc6455::emptyCloseFrame()
                                                                : rfc6455::closeFrame(event.code));
            return false;
        case FrameEvent::Kind::Fail:
            finish(rfc6455::closeFrame(event.code));
            return false;
        }
    }
    return alive && socket_->isOpen();
}

void Rfc6455Connection::finish(const QByteArray& closingFrame) {
    // A refused client already has our closing frame; this was its answer.
    if (state_ == State::Open)
        socket_->write(closingFrame);
    state_ = State::Closing;
    socket_->closeAfterWriting(closingTimeout_);
}

void Rfc6455Connection::send(const OutgoingText& message) {
    if (state_ != State::Open)
        return;
    socket_->write(message.rfc6455Frame());
    dropIfBacklogged();
}

void Rfc6455Connection::dropIfBacklogged() {
    // Replies, pongs and closing frames alike count against the client.
    if (socket_->bytesToWrite() > maxPendingOutputBytes_)
        socket_->abort();
}

void Rfc6455Connection::refuse() {
    if (state_ != State::Open || !socket_->isOpen())
        return;
    state_ = State::Refused;
    socket_->write(rfc6455::closeFrame(rfc6455::close_code::kPolicyViolated,
                                       "not allowed to use the card reader"));
    // A client that never answers the closing handshake is not waited for
    // longer than for an opening one.
    QTimer::singleShot(closingTimeout_, socket_, &StreamSocket::abort);
}

} // namespace net
