#include "net/web_socket_hub.h"

#include "network_thread.h"
#include "network_worker.h"

#include <stdexcept>

namespace net {

WebSocketHub::WebSocketHub(HubOptions options, QObject* parent)
    : QObject(parent), options_(options) {}

WebSocketHub::~WebSocketHub() {
    stop();
}

void WebSocketHub::start(quint16 port) {
    if (thread_)
        throw std::logic_error("the WebSocket hub is already started");
    auto thread = std::make_unique<NetworkThread>(options_, *this);
    port_ = thread->startListening(port);
    thread_ = std::move(thread);
}

void WebSocketHub::stop() {
    if (!thread_)
        return;
    thread_->stopAndJoin();
    thread_.reset();
    port_ = 0;
}

qsizetype WebSocketHub::openConnectionCount() const {
    return thread_ ? thread_->openConnections() : 0;
}

void WebSocketHub::Broadcast(const QString& text) {
    if (!thread_)
        return;
    NetworkWorker* worker = thread_->worker();
    QMetaObject::invokeMethod(
        worker, [worker, text] { worker->broadcast(text); }, Qt::QueuedConnection);
}

} // namespace net
