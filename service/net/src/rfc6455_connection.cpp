#include "rfc6455_connection.h"

#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

namespace net {

Rfc6455Connection::Rfc6455Connection(quint64 id, QWebSocket* socket, QTcpSocket& transport,
                                     const HubOptions& options, ConnectionObserver& observer)
    : Connection(id, observer), socket_(socket),
      maxPendingOutputBytes_(options.maxPendingOutputBytes),
      closingTimeout_(options.handshakeTimeout) {
    socket_->setParent(this);
    // A frame header announcing more than a message may hold is refused
    // before its payload is buffered.
    socket_->setMaxAllowedIncomingFrameSize(quint64(options.maxMessageBytes));
    socket_->setMaxAllowedIncomingMessageSize(quint64(options.maxMessageBytes));
    connect(socket_, &QWebSocket::textMessageReceived, this,
            [this](const QString& text) { reportText(text); });
    connect(socket_, &QWebSocket::disconnected, this, [this] { reportClosed(); });
    // Qt answers every ping with a pong of its own, written straight to the
    // TCP socket without a word to us: a client that pings and never reads
    // would have them pile up without bound. Qt handles what was read before
    // this runs (it connected first), so the pongs are counted here.
    connect(&transport, &QTcpSocket::readyRead, this, &Rfc6455Connection::dropIfBacklogged);
}

void Rfc6455Connection::open() {
    if (socket_->state() != QAbstractSocket::ConnectedState)
        reportClosed();
    else
        dropIfBacklogged(); // pings sent along with the handshake
}

void Rfc6455Connection::send(const OutgoingText& message) {
    socket_->sendTextMessage(message.text());
    // Hand what the kernel takes over now, so only what a client really
    // leaves unread counts against it, not a burst of broadcasts queued
    // behind one another.
    socket_->flush();
    dropIfBacklogged();
}

void Rfc6455Connection::dropIfBacklogged() {
    // Everything queued on the TCP socket counts: replies, pongs and closing
    // frames alike. Dropped from the event loop, not here: a broadcast may
    // run inside this very socket's delivery of a message.
    if (socket_->bytesToWrite() > maxPendingOutputBytes_)
        QMetaObject::invokeMethod(socket_, &QWebSocket::abort, Qt::QueuedConnection);
}

void Rfc6455Connection::refuse() {
    QMetaObject::invokeMethod(
        socket_,
        [socket = socket_, timeout = closingTimeout_] {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                          QStringLiteral("not allowed to use the card reader"));
            // A client that never answers the closing handshake is not
            // waited for longer than for an opening one.
            QTimer::singleShot(timeout, socket, &QWebSocket::abort);
        },
        Qt::QueuedConnection);
}

} // namespace net
