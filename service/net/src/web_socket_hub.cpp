#include "net/web_socket_hub.h"

#include "network_worker.h"

#include <stdexcept>

namespace net {

WebSocketHub::WebSocketHub(HubOptions options, QObject* parent)
    : QObject(parent), options_(options) {}

WebSocketHub::~WebSocketHub() {
    stop();
}

void WebSocketHub::start(quint16 port) {
    if (worker_)
        throw std::logic_error("the WebSocket hub is already started");
    auto worker = std::make_unique<NetworkWorker>(options_);
    // Delivered straight from the socket's reading code, in the order read: a
    // detour through the event queue would cost each command a wake-up of
    // the loop. Connections are deleted only from the event loop, so a
    // handler that broadcasts (and may drop a client) leaves the reading code
    // with valid objects.
    connect(worker.get(), &NetworkWorker::textMessageReceived, this,
            &WebSocketHub::textMessageReceived, Qt::DirectConnection);
    port_ = worker->listen(port);
    worker_ = std::move(worker);
}

void WebSocketHub::stop() {
    worker_.reset();
    port_ = 0;
}

qsizetype WebSocketHub::openConnectionCount() const {
    return worker_ ? worker_->openConnectionCount() : 0;
}

void WebSocketHub::Broadcast(const QString& text) {
    if (worker_)
        worker_->broadcast(text);
}

} // namespace net
