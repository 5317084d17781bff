#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <chrono>
#include <functional>

class QSocketNotifier;
class QTimer;

namespace net {

// An accepted connection's descriptor, driven by the event loop: told when
// there is something to read, writing at once what the kernel takes and
// keeping only the rest. Nothing is buffered on the way in and nothing on the
// way out while the client keeps up, so an idle connection costs little more
// than its descriptor.
class StreamSocket final : public QObject {
public:
    // Takes ownership of the descriptor, which must be a connected stream
    // socket. See isOpen() for one the system would not prepare.
    explicit StreamSocket(qintptr descriptor, QObject* parent = nullptr);
    ~StreamSocket() override;

    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    qintptr descriptor() const { return descriptor_; }
    // Called while open whenever there is something to read; read() until
    // it returns 0 or the handler may be called again at once.
    void setReadHandler(std::function<void()> handler);
    // Called once, from the event loop, after the descriptor was closed for
    // whatever reason. The socket may be deleted from there.
    void setClosedHandler(std::function<void()> handler) { closedHandler_ = std::move(handler); }

    // Neither closed nor closing: reads are for the owner, writes are sent.
    bool isOpen() const { return state_ == State::Open; }
    // Up to `size` bytes; 0 when nothing is there now, or once the peer has
    // ended its direction or gone (see peerEnded()).
    qsizetype read(char* buffer, qsizetype size);
    // The client will send nothing more; the socket stays open for an
    // answer until its owner closes it.
    bool peerEnded() const { return peerEnded_; }
    // Ignored once closing has begun.
    void write(QByteArrayView bytes);
    // What the kernel has not taken yet.
    qint64 bytesToWrite() const { return pending_.size() - pendingOffset_; }

    // Sends what is still pending, then ends our direction and throws away
    // what the peer sends until it closes too, so the last answer is not
    // lost to a reset. Gives up after `timeout`, as after abort().
    void closeAfterWriting(std::chrono::milliseconds timeout);
    // Closes now; unsent output is dropped.
    void abort();

private:
    enum class State {
        Open,
        Flushing,  // closing: pending output still going out
        Lingering, // closing: our direction ended, waiting for the peer's
        Closed,
    };

    void onReadable();
    void onWritable();
    void flushPending();
    void startLingering();
    void discardInput();
    void closeNow();

    qintptr descriptor_;
    State state_ = State::Open;
    bool peerEnded_ = false;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    QTimer* closeTimer_ = nullptr;
    QByteArray pending_;
    qsizetype pendingOffset_ = 0;
    std::function<void()> readHandler_;
    std::function<void()> closedHandler_;
};

} // namespace net
