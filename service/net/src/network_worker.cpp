#include "network_worker.h"

#include "hixie76_connection.h"
#include "http_reply.h"
#include "listen_failure.h"
#include "loopback_host.h"
#include "net/hixie76_handshake.h"
#include "net/listen_error.h"
#include "rfc6455_connection.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <utility>

namespace net {
namespace {

const QString kDeadlineTimerName = QStringLiteral("handshake-deadline");
constexpr int kListenBacklog = 256;
// An ephemeral port taken on 127.0.0.1 may be in use on ::1.
constexpr int kEphemeralAttempts = 8;

std::unique_ptr<QTcpServer> newServer() {
    auto server = std::make_unique<QTcpServer>();
    // Room for a page reloading with many tabs open at once.
    server->setListenBacklogSize(kListenBacklog);
    return server;
}

void stopDeadline(QTcpSocket* socket) {
    delete socket->findChild<QTimer*>(kDeadlineTimerName, Qt::FindDirectChildrenOnly);
}

std::optional<QString> statedOrigin(const RequestHead& head) {
    const std::optional<QByteArray> origin = head.statedOrigin();
    if (!origin)
        return std::nullopt;
    // Every byte kept as one character, so nothing undecodable can turn
    // into something that looks like a valid origin.
    return QString::fromLatin1(*origin);
}

} // namespace

NetworkWorker::NetworkWorker(const HubOptions& options)
    : options_(options), statusPage_(http::statusPage()),
      rfc6455_(std::make_unique<QWebSocketServer>(QStringLiteral("Tavrel"),
                                                  QWebSocketServer::NonSecureMode)) {
    // Qt's originAuthenticationRequired is not used: it must decide before
    // the handshake is answered, while a question to the user takes its time
    // and the page's messages are to be kept meanwhile. Both kinds of client
    // meet the admission check in track() instead.
    connect(rfc6455_.get(), &QWebSocketServer::newConnection, this, &NetworkWorker::adoptRfc6455);
}

NetworkWorker::~NetworkWorker() {
    // Connections first: an RFC 6455 connection still says goodbye through
    // its socket, which belongs to a listening server.
    for (auto& [id, tracked] : connections_)
        delete tracked.connection;
    connections_.clear();
    openConnections_ = 0;
    rfc6455_.reset();
    ipv6_.reset();
    ipv4_.reset();
}

quint16 NetworkWorker::listen(quint16 port) {
    for (int attempt = 0; attempt < kEphemeralAttempts; ++attempt) {
        ipv4_ = newServer();
        if (!ipv4_->listen(QHostAddress::LocalHost, port))
            throw ListenError(listenFailure(QHostAddress::LocalHost, port, *ipv4_));
        const quint16 bound = ipv4_->serverPort();

        ipv6_ = newServer();
        if (!ipv6_->listen(QHostAddress::LocalHostIPv6, bound)) {
            const bool retry =
                port == 0 && ipv6_->serverError() == QAbstractSocket::AddressInUseError;
            if (retry)
                continue;
            if (!isAddressFamilyMissing(ipv6_->serverError()))
                throw ListenError(listenFailure(QHostAddress::LocalHostIPv6, bound, *ipv6_));
            ipv6_.reset();
        }

        for (QTcpServer* server : {ipv4_.get(), ipv6_.get()}) {
            if (server)
                connect(server, &QTcpServer::newConnection, this,
                        [this, server] { acceptPending(server); });
        }
        return bound;
    }
    throw ListenError(listenFailure(QHostAddress::LocalHostIPv6, ipv4_->serverPort(), *ipv6_));
}

void NetworkWorker::broadcast(const QString& text) {
    const OutgoingText message(text);
    // A send may drop its client, which changes connections_; the dropped
    // connection itself is deleted later, so the pointers stay valid here.
    QList<Connection*> targets;
    targets.reserve(qsizetype(connections_.size()));
    // Replies carry personal data: only admitted connections get them.
    for (const auto& [id, tracked] : connections_) {
        if (tracked.state == State::Admitted)
            targets.append(tracked.connection);
    }
    for (Connection* connection : targets)
        connection->send(message);
}

void NetworkWorker::acceptPending(QTcpServer* server) {
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        const Peer peer = checkPeer(socket);
        if (peer != Peer::ServiceUser) {
            // Before a byte is read or written: whoever it is learns nothing,
            // not even whether a card service listens here.
            socket->abort();
            socket->deleteLater();
            emit peerRefused(peer);
            continue;
        }
        // Replies are small and answer a request; waiting to coalesce them
        // with more data only adds latency.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto* deadline = new QTimer(socket);
        deadline->setObjectName(kDeadlineTimerName);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
        deadline->start(options_.handshakeTimeout);

        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequestHead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0)
            readRequestHead(socket);
    }
}

Peer NetworkWorker::checkPeer(QTcpSocket* socket) {
    if (!peerCheck_)
        return Peer::Unknown;
    // As with the admission check: nothing may escape into Qt's signal
    // code, and a peer whose check failed was never found to be ours.
    try {
        return peerCheck_(socket->socketDescriptor());
    } catch (...) {
        return Peer::Unknown;
    }
}

void NetworkWorker::readRequestHead(QTcpSocket* socket) {
    // Peek only: Qt's handshake reads the head from the socket itself.
    // Sized by what is there, not by the limit: a copy of the limit's size
    // per accepted connection would leave the heap fragmented.
    const QByteArray received = socket->peek(
        std::min(socket->bytesAvailable(), qint64(options_.maxHeadBytes + hixie76::kKeyBodyBytes)));
    const HeadParseResult parsed = parseRequestHead(received, options_.maxHeadBytes);
    switch (parsed.status) {
    case HeadStatus::Incomplete:
        return;
    case HeadStatus::Malformed:
    case HeadStatus::TooLarge:
        answerAndClose(socket, http::errorReply(400));
        return;
    case HeadStatus::Complete:
        break;
    }

    const RequestHead& head = parsed.head;
    if (head.method != "GET") {
        answerAndClose(socket, http::errorReply(405));
        return;
    }
    switch (classifyRequest(head)) {
    case RequestKind::Rfc6455Upgrade:
        upgradeRfc6455(socket, statedOrigin(head));
        return;
    case RequestKind::Hixie76Upgrade:
        // The 8 key bytes follow the head; wait for them.
        if (received.size() >= parsed.length + hixie76::kKeyBodyBytes)
            upgradeHixie76(socket, head, parsed.length);
        return;
    case RequestKind::BrokenUpgrade:
        answerAndClose(socket, http::errorReply(400));
        return;
    case RequestKind::PlainHttp:
        if (head.path() != "/")
            answerAndClose(socket, http::errorReply(404));
        else if (std::ranges::count_if(head.headers, [](const HttpHeader& h) {
                     return QByteArrayView(h.name).compare("Host", Qt::CaseInsensitive) == 0;
                 }) > 1)
            // Which of two names counts would depend on who reads the request.
            answerAndClose(socket, http::errorReply(400));
        else if (!namesLoopback(head.host()))
            answerAndClose(socket, http::errorReply(421));
        else
            answerAndClose(socket, statusPage_);
        return;
    }
}

void NetworkWorker::answerAndClose(QTcpSocket* socket, const QByteArray& reply) {
    // Whatever else the client sends is of no interest now; the deadline
    // stays, so a client that never reads the answer is still cut off.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    socket->write(reply);
    socket->disconnectFromHost();
}

void NetworkWorker::upgradeRfc6455(QTcpSocket* socket, std::optional<QString> origin) {
    disconnect(socket, nullptr, this, nullptr);
    // Qt takes care of deleting the socket once it disconnects; our deadline
    // (a child of the socket) stays until adoptRfc6455() sees the upgrade,
    // because Qt times out only the sockets its own server accepted.
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    upgrading_.append({socket, std::move(origin)});
    // Qt closes a handshake it turns down, and a client may give up on its
    // own: either way the socket leaves the connected state and can no
    // longer be upgraded, so what is kept for it goes at once, not when some
    // later upgrade succeeds.
    connect(socket, &QAbstractSocket::stateChanged, this,
            [this, socket](QAbstractSocket::SocketState state) {
                if (state != QAbstractSocket::ConnectedState)
                    forgetUpgrade(socket);
            });
    connect(socket, &QObject::destroyed, this, [this, socket] { forgetUpgrade(socket); });
    // Reads the still-buffered head itself: it re-emits readyRead when the
    // socket holds data already.
    rfc6455_->handleConnection(socket);
}

void NetworkWorker::forgetUpgrade(const QTcpSocket* socket) {
    // A socket being destroyed has already cleared its QPointer.
    upgrading_.removeIf([socket](const Upgrading& upgrading) {
        return !upgrading.socket || upgrading.socket == socket;
    });
}

void NetworkWorker::adoptRfc6455() {
    while (QWebSocket* webSocket = rfc6455_->nextPendingConnection()) {
        std::optional<std::optional<QString>> origin;
        QTcpSocket* transport = nullptr;
        upgrading_.removeIf([webSocket, &origin, &transport](const Upgrading& upgrading) {
            const QPointer<QTcpSocket>& socket = upgrading.socket;
            if (!socket)
                return true;
            // The only public link from a QWebSocket back to its TCP socket.
            if (socket->peerPort() == webSocket->peerPort() &&
                socket->peerAddress() == webSocket->peerAddress()) {
                stopDeadline(socket);
                origin = upgrading.origin;
                transport = socket;
                return true;
            }
            return false;
        });
        if (!origin) {
            // Its head was never seen, or it closed meanwhile: nothing is
            // known of who it is.
            webSocket->abort();
            webSocket->deleteLater();
            continue;
        }
        // The socket lives on under the WebSocket; its handshake is over.
        disconnect(transport, nullptr, this, nullptr);
        track(new Rfc6455Connection(nextId_++, webSocket, *transport, options_, *this), *origin);
    }
}

void NetworkWorker::upgradeHixie76(QTcpSocket* socket, const RequestHead& head,
                                   qsizetype headLength) {
    const QByteArray body = socket->peek(headLength + hixie76::kKeyBodyBytes).sliced(headLength);
    const QByteArray response = hixie76::handshakeResponse(head, body);
    if (response.isEmpty()) {
        answerAndClose(socket, http::errorReply(400));
        return;
    }
    socket->skip(headLength + hixie76::kKeyBodyBytes);
    disconnect(socket, nullptr, this, nullptr);
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    stopDeadline(socket);
    socket->write(response);
    track(new Hixie76Connection(nextId_++, socket, options_, *this), statedOrigin(head));
}

void NetworkWorker::track(Connection* connection, const std::optional<QString>& origin) {
    const quint64 id = connection->id();
    connection->setParent(this);
    connections_.emplace(id, Tracked(connection));
    ++openConnections_;
    // Decided before the connection may report anything: a draft-76 client's
    // first frames may already be buffered and are read by open().
    Admission admission = checkAdmission(id, origin);
    // Looked up afresh: the check may have closed other connections.
    const auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    // This one is counted too: a connection is tracked as held until judged.
    if (admission == Admission::Hold && heldConnectionCount() > options_.maxHeldConnections)
        admission = Admission::Refuse;
    switch (admission) {
    case Admission::Admit:
        it->second.state = State::Admitted;
        break;
    case Admission::Hold:
        it->second.state = State::Held;
        break;
    case Admission::Refuse:
        it->second.state = State::Refused;
        connection->refuse();
        break;
    }
    connection->open();
}

Admission NetworkWorker::checkAdmission(quint64 id, const std::optional<QString>& origin) {
    if (!admissionCheck_)
        return Admission::Admit;
    // Called from Qt's signal code (a new connection, a socket ready to
    // read), which an exception must not pass through. A connection whose
    // check failed was never judged fit: it is refused.
    try {
        return admissionCheck_(id, origin);
    } catch (...) {
        return Admission::Refuse;
    }
}

qsizetype NetworkWorker::heldConnectionCount() const {
    return std::count_if(connections_.begin(), connections_.end(),
                         [](const auto& entry) { return entry.second.state == State::Held; });
}

qsizetype NetworkWorker::heldMessageCount() const {
    qsizetype count = 0;
    for (const auto& [id, tracked] : connections_)
        count += tracked.held.size();
    return count;
}

void NetworkWorker::admit(quint64 connectionId) {
    const auto it = connections_.find(connectionId);
    if (it == connections_.end() || it->second.state != State::Held)
        return;
    it->second.state = State::Admitted;
    const QStringList held = std::exchange(it->second.held, {});
    it->second.heldLength = 0;
    // In the order received, before anything the client sends from now on:
    // nothing is read from sockets until this returns. A message may get the
    // connection refused, or dropped by a broadcast; what follows is not
    // delivered then.
    for (const QString& text : held) {
        const auto again = connections_.find(connectionId);
        if (again == connections_.end() || again->second.state != State::Admitted)
            return;
        emit textMessageReceived(connectionId, text);
    }
}

void NetworkWorker::refuse(quint64 connectionId) {
    const auto it = connections_.find(connectionId);
    if (it == connections_.end() || it->second.state == State::Refused)
        return;
    it->second.state = State::Refused;
    it->second.held.clear();
    it->second.heldLength = 0;
    it->second.connection->refuse();
}

void NetworkWorker::onTextMessage(quint64 connectionId, const QString& text) {
    const auto it = connections_.find(connectionId);
    if (it == connections_.end())
        return;
    Tracked& tracked = it->second;
    switch (tracked.state) {
    case State::Admitted:
        emit textMessageReceived(connectionId, text);
        return;
    case State::Held:
        if (tracked.held.size() >= options_.maxHeldMessages ||
            text.size() > options_.maxHeldTextLength - tracked.heldLength) {
            refuse(connectionId);
            return;
        }
        tracked.held.append(text);
        tracked.heldLength += text.size();
        return;
    case State::Refused:
        return;
    }
}

void NetworkWorker::onClosed(quint64 connectionId) {
    const auto it = connections_.find(connectionId);
    if (it == connections_.end())
        return;
    it->second.connection->deleteLater();
    connections_.erase(it);
    --openConnections_;
    emit connectionClosed(connectionId);
}

} // namespace net
