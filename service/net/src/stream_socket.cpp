#include "stream_socket.h"

#include "platform/stream_socket_io.h"

#include <QSocketNotifier>
#include <QTimer>
#include <array>

namespace net {
namespace {

using platform::SocketIo;

// What one read takes from the kernel; a client's message is far smaller.
constexpr qsizetype kDiscardChunk = 16 * 1024;

} // namespace

StreamSocket::StreamSocket(qintptr descriptor, QObject* parent)
    : QObject(parent), descriptor_(descriptor) {
    if (!platform::prepareStreamSocket(descriptor_)) {
        closeNow();
        return;
    }
    readNotifier_ = new QSocketNotifier(descriptor_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &StreamSocket::onReadable);
}

StreamSocket::~StreamSocket() {
    if (state_ != State::Closed) {
        // Notifiers first, for the reason given in closeNow().
        delete readNotifier_;
        delete writeNotifier_;
        platform::closeSocket(descriptor_);
    }
}

void StreamSocket::setReadHandler(std::function<void()> handler) {
    readHandler_ = std::move(handler);
    // Input that came while nobody was there to read it switched the
    // notifier off; a new reader is told of it.
    if (state_ == State::Open && readHandler_ && !peerEnded_)
        readNotifier_->setEnabled(true);
}

qsizetype StreamSocket::read(char* buffer, qsizetype size) {
    if (state_ != State::Open || size <= 0)
        return 0;
    const SocketIo io = platform::receiveSome(descriptor_, buffer, std::size_t(size));
    switch (io.status) {
    case SocketIo::Status::Done:
        return qsizetype(io.bytes);
    case SocketIo::Status::WouldBlock:
        return 0;
    case SocketIo::Status::Closed:
        // The client is done sending (or gone): what it sent may still
        // want an answer, so the socket stays for the owner to end.
        peerEnded_ = true;
        readNotifier_->setEnabled(false);
        return 0;
    }
    return 0;
}

void StreamSocket::write(QByteArrayView bytes) {
    if (state_ != State::Open || bytes.isEmpty())
        return;
    if (bytesToWrite() > 0) {
        pending_.append(bytes);
        return;
    }
    const SocketIo io = platform::sendSome(descriptor_, bytes.data(), std::size_t(bytes.size()));
    switch (io.status) {
    case SocketIo::Status::Done:
        if (qsizetype(io.bytes) == bytes.size())
            return;
        bytes = bytes.sliced(qsizetype(io.bytes));
        break;
    case SocketIo::Status::WouldBlock:
        break;
    case SocketIo::Status::Closed:
        closeNow();
        return;
    }
    pending_ = bytes.toByteArray();
    pendingOffset_ = 0;
    if (!writeNotifier_) {
        writeNotifier_ = new QSocketNotifier(descriptor_, QSocketNotifier::Write, this);
        connect(writeNotifier_, &QSocketNotifier::activated, this, &StreamSocket::onWritable);
    }
    writeNotifier_->setEnabled(true);
}

void StreamSocket::onWritable() {
    flushPending();
}

void StreamSocket::flushPending() {
    while (bytesToWrite() > 0) {
        const SocketIo io = platform::sendSome(descriptor_, pending_.constData() + pendingOffset_,
                                               std::size_t(bytesToWrite()));
        if (io.status == SocketIo::Status::WouldBlock)
            return;
        if (io.status == SocketIo::Status::Closed) {
            closeNow();
            return;
        }
        pendingOffset_ += qsizetype(io.bytes);
    }
    // Caught up: the buffer goes, so a client that was slow once does not
    // keep its peak for as long as it stays connected.
    pending_ = QByteArray();
    pendingOffset_ = 0;
    writeNotifier_->setEnabled(false);
    if (state_ == State::Flushing)
        startLingering();
}

void StreamSocket::onReadable() {
    switch (state_) {
    case State::Open:
        if (readHandler_)
            readHandler_();
        else
            // Nobody to read for: the notifier would fire again and again.
            readNotifier_->setEnabled(false);
        return;
    case State::Flushing:
    case State::Lingering:
        discardInput();
        return;
    case State::Closed:
        return;
    }
}

void StreamSocket::closeAfterWriting(std::chrono::milliseconds timeout) {
    if (state_ != State::Open)
        return;
    state_ = State::Flushing;
    closeTimer_ = new QTimer(this);
    closeTimer_->setSingleShot(true);
    connect(closeTimer_, &QTimer::timeout, this, &StreamSocket::abort);
    closeTimer_->start(timeout);
    readNotifier_->setEnabled(!peerEnded_);
    if (bytesToWrite() == 0)
        startLingering();
}

void StreamSocket::startLingering() {
    // A client that has finished already has nothing left to wait for.
    if (peerEnded_) {
        closeNow();
        return;
    }
    state_ = State::Lingering;
    platform::shutdownSending(descriptor_);
}

void StreamSocket::discardInput() {
    std::array<char, kDiscardChunk> sink;
    for (;;) {
        const SocketIo io = platform::receiveSome(descriptor_, sink.data(), sink.size());
        if (io.status == SocketIo::Status::WouldBlock)
            return;
        if (io.status == SocketIo::Status::Closed) {
            // While flushing, the peer going away leaves nothing to wait for.
            closeNow();
            return;
        }
        // A peer sending without pause is cut off by the timer instead.
        if (io.bytes < sink.size())
            return;
    }
}

void StreamSocket::abort() {
    closeNow();
}

void StreamSocket::closeNow() {
    if (state_ == State::Closed)
        return;
    state_ = State::Closed;
    // Notifiers off before the descriptor goes: one left watching would
    // watch whatever the system hands out under that number next. Deleted
    // later, as this may run inside one of their own signals.
    for (QSocketNotifier** notifier : {&readNotifier_, &writeNotifier_}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
    if (closeTimer_)
        closeTimer_->stop();
    pending_ = QByteArray();
    pendingOffset_ = 0;
    platform::closeSocket(descriptor_);
    // From the event loop: the owner may be in the middle of reading or
    // writing through this socket, several calls up the stack.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (closedHandler_)
                closedHandler_();
        },
        Qt::QueuedConnection);
}

} // namespace net
