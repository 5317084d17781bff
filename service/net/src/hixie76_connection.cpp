#include "hixie76_connection.h"

#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

namespace net {

Hixie76Connection::Hixie76Connection(quint64 id, QTcpSocket* socket, const HubOptions& options,
                                     ConnectionObserver& observer)
    : Connection(id, observer), socket_(socket), parser_(options.maxMessageBytes),
      maxPendingOutputBytes_(options.maxPendingOutputBytes),
      closingTimeout_(options.handshakeTimeout) {
    socket_->setParent(this);
    connect(socket_, &QTcpSocket::readyRead, this, &Hixie76Connection::readFrames);
    connect(socket_, &QTcpSocket::disconnected, this, [this] { reportClosed(); });
}

void Hixie76Connection::open() {
    if (socket_->state() != QAbstractSocket::ConnectedState)
        reportClosed();
    else
        readFrames();
}

void Hixie76Connection::send(const OutgoingText& message) {
    if (socket_->state() != QAbstractSocket::ConnectedState)
        return;
    socket_->write(message.hixieFrame());
    // As on the RFC 6455 side: only bytes the kernel refuses count.
    socket_->flush();
    // Dropped from the event loop, not here: a broadcast may run inside this
    // very socket's delivery of a message.
    if (socket_->bytesToWrite() > maxPendingOutputBytes_)
        QMetaObject::invokeMethod(socket_, &QTcpSocket::abort, Qt::QueuedConnection);
}

void Hixie76Connection::refuse() {
    // Draft-76 has no way to give a reason; the closing frame is all it has.
    QMetaObject::invokeMethod(
        socket_,
        [socket = socket_, timeout = closingTimeout_] {
            if (socket->state() != QAbstractSocket::ConnectedState)
                return;
            socket->write(hixie76::kCloseFrame.data(), hixie76::kCloseFrame.size());
            socket->disconnectFromHost();
            // A client that stopped reading would keep the socket closing
            // forever.
            QTimer::singleShot(timeout, socket, &QTcpSocket::abort);
        },
        Qt::QueuedConnection);
}

void Hixie76Connection::readFrames() {
    std::vector<hixie76::FrameEvent> events;
    while (socket_->bytesAvailable() > 0 && socket_->state() == QAbstractSocket::ConnectedState) {
        events.clear();
        // QIODevice::read(n) allocates n bytes up front; ask for what is there.
        parser_.feed(socket_->read(std::min<qint64>(socket_->bytesAvailable(), 64 * 1024)), events);
        for (const hixie76::FrameEvent& event : events) {
            switch (event.kind) {
            case hixie76::FrameEvent::Kind::Text:
                // Old clients are not held to strict UTF-8: bad sequences
                // become U+FFFD rather than costing the message.
                reportText(QString::fromUtf8(event.payload));
                break;
            case hixie76::FrameEvent::Kind::Close:
                socket_->write(hixie76::kCloseFrame.data(), hixie76::kCloseFrame.size());
                socket_->disconnectFromHost();
                return;
            case hixie76::FrameEvent::Kind::TooLarge:
                socket_->abort();
                return;
            }
        }
    }
}

} // namespace net
