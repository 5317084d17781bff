#include "net/web_socket_hub.h"

#include "network_worker.h"

#include <stdexcept>
#include <utility>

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
    // Direct as well: whoever keeps track of connections hears of a closed
    // one before anything else happens.
    connect(worker.get(), &NetworkWorker::connectionClosed, this, &WebSocketHub::connectionClosed,
            Qt::DirectConnection);
    connect(worker.get(), &NetworkWorker::peerRefused, this, &WebSocketHub::peerRefused,
            Qt::DirectConnection);
    worker->setAdmissionCheck(admissionCheck_);
    worker->setPeerCheck(peerCheck_);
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

qsizetype WebSocketHub::heldMessageCount() const {
    return worker_ ? worker_->heldMessageCount() : 0;
}

qsizetype WebSocketHub::pendingUpgradeCount() const {
    return worker_ ? worker_->pendingUpgradeCount() : 0;
}

void WebSocketHub::Broadcast(const QString& text) {
    if (worker_)
        worker_->broadcast(text);
}

void WebSocketHub::setAdmissionCheck(AdmissionCheck check) {
    admissionCheck_ = std::move(check);
    if (worker_)
        worker_->setAdmissionCheck(admissionCheck_);
}

void WebSocketHub::setPeerCheck(PeerCheck check) {
    peerCheck_ = std::move(check);
    if (worker_)
        worker_->setPeerCheck(peerCheck_);
}

void WebSocketHub::admit(quint64 connectionId) {
    if (worker_)
        worker_->admit(connectionId);
}

void WebSocketHub::refuse(quint64 connectionId) {
    if (worker_)
        worker_->refuse(connectionId);
}

} // namespace net
