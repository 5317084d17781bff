/*
 * Runs the network worker on its own thread. A promise reports back to the starting thread either
 * the port that was bound or the exception that stopped listening. The worker pointer is published
 * only once listening has succeeded.
 */
#include "network_thread.h"

#include "net/web_socket_hub.h"
#include "network_worker.h"

namespace net {

NetworkThread::NetworkThread(const HubOptions& options, WebSocketHub& hub)
    : options_(options), hub_(hub) {
    setObjectName(QStringLiteral("tavrel-network"));
}

NetworkThread::~NetworkThread() {
    stopAndJoin();
}

quint16 NetworkThread::startListening(quint16 port) {
    requestedPort_ = port;
    // A promise hands out its future only once, so startListening works once per thread object.
    std::future<quint16> bound = listening_.get_future();
    start();
    try {
        return bound.get();
    } catch (...) {
        // run() has already returned after setting the exception; waiting joins the thread before
        // the error is rethrown.
        wait();
        throw;
    }
}

void NetworkThread::stopAndJoin() {
    quit();
    wait();
    // Cleared only after wait(), when run() has returned and the worker it owned is gone.
    worker_ = nullptr;
}

void NetworkThread::run() {
    std::unique_ptr<NetworkWorker> worker;
    try {
        worker = std::make_unique<NetworkWorker>(options_, openConnections_);
        // Queued: the owner's handler runs on its own thread, in arrival
        // order, and may take as long as it needs.
        connect(worker.get(), &NetworkWorker::textMessageReceived, &hub_,
                &WebSocketHub::textMessageReceived, Qt::QueuedConnection);
        const quint16 bound = worker->listen(requestedPort_);
        worker_ = worker.get();
        // Set after worker_, so a caller resuming from startListening already sees the worker.
        listening_.set_value(bound);
    } catch (...) {
        listening_.set_exception(std::current_exception());
        return;
    }
    exec();
}

} // namespace net
