#pragma once

#include "net/hub_options.h"

#include <QThread>
#include <atomic>
#include <exception>
#include <future>

namespace net {

class NetworkWorker;
class WebSocketHub;

// The hub's network thread. Its worker is created, listens, runs and is
// destroyed inside run(), so no socket object ever crosses threads.
class NetworkThread final : public QThread {
public:
    NetworkThread(const HubOptions& options, WebSocketHub& hub);
    ~NetworkThread() override;

    // Starts the thread and waits until it listens; returns the port bound
    // or rethrows why it could not.
    quint16 startListening(quint16 port);
    void stopAndJoin();

    // Valid between startListening() and stopAndJoin(); for queuing calls only.
    NetworkWorker* worker() const { return worker_; }
    qsizetype openConnections() const { return openConnections_; }

protected:
    void run() override;

private:
    HubOptions options_;
    WebSocketHub& hub_;
    quint16 requestedPort_ = 0;
    std::promise<quint16> listening_;
    NetworkWorker* worker_ = nullptr;
    std::atomic<qsizetype> openConnections_{0};
};

} // namespace net
