#include "network_worker.h"

#include "descriptor_server.h"
#include "hixie76_connection.h"
#include "http_reply.h"
#include "listen_failure.h"
#include "loopback_host.h"
#include "net/hixie76_handshake.h"
#include "net/listen_error.h"
#include "net/rfc6455_handshake.h"
#include "platform/stream_socket_io.h"
#include "read_chunk.h"
#include "rfc6455_connection.h"
#include "stream_socket.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace net {
namespace {

const QString kDeadlineTimerName = QStringLiteral("handshake-deadline");
constexpr int kListenBacklog = 256;
// An ephemeral port taken on 127.0.0.1 may be in use on ::1.
constexpr int kEphemeralAttempts = 8;

void stopDeadline(StreamSocket* socket) {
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
    : options_(options), statusPage_(http::statusPage()) {}

NetworkWorker::~NetworkWorker() {
    // Connections first: an RFC 6455 connection still says goodbye.
    for (auto& [id, tracked] : connections_)
        delete tracked.connection;
    connections_.clear();
    openConnections_ = 0;
    for (auto& [socket, received] : incoming_)
        delete socket;
    incoming_.clear();
    ipv6_.reset();
    ipv4_.reset();
}

quint16 NetworkWorker::listen(quint16 port) {
    const auto newServer = [this] {
        auto server =
            std::make_unique<DescriptorServer>([this](qintptr descriptor) { accept(descriptor); });
        // Room for a page reloading with many tabs open at once.
        server->setListenBacklogSize(kListenBacklog);
        return server;
    };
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

void NetworkWorker::accept(qintptr descriptor) {
    const Peer peer = checkPeer(descriptor);
    if (peer != Peer::ServiceUser) {
        // Before a byte is read or written: whoever it is learns nothing,
        // not even whether a card service listens here.
        platform::closeSocket(descriptor);
        emit peerRefused(peer);
        return;
    }
    auto* socket = new StreamSocket(descriptor, this);
    incoming_.emplace(socket, QByteArray());
    auto* deadline = new QTimer(socket);
    deadline->setObjectName(kDeadlineTimerName);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, &StreamSocket::abort);
    deadline->start(options_.handshakeTimeout);
    socket->setClosedHandler([this, socket] {
        incoming_.erase(socket);
        socket->deleteLater();
    });
    socket->setReadHandler([this, socket] { readRequestHead(socket); });
}

Peer NetworkWorker::checkPeer(qintptr descriptor) {
    if (!peerCheck_)
        return Peer::Unknown;
    // As with the admission check: nothing may escape into Qt's signal
    // code, and a peer whose check failed was never found to be ours.
    try {
        return peerCheck_(descriptor);
    } catch (...) {
        return Peer::Unknown;
    }
}

void NetworkWorker::readRequestHead(StreamSocket* socket) {
    const auto it = incoming_.find(socket);
    if (it == incoming_.end())
        return;
    QByteArray& received = it->second;
    // A head at its limit and the draft-76 key bytes after it. Frames a
    // client sends before it sees the answer may come along in the same
    // read; they are its connection's first input.
    const qsizetype capacity = options_.maxHeadBytes + hixie76::kKeyBodyBytes;
    ReadChunk chunk;
    while (received.size() < capacity) {
        const qsizetype got =
            socket->read(chunk.data(), std::min(chunk.size(), capacity - received.size()));
        if (got == 0)
            break;
        received.append(chunk.data(), got);
    }
    if (!socket->isOpen())
        return;
    // Copied: answering may hand the socket over, which forgets `received`.
    const QByteArray head(received);
    // An admission check that asks someone runs the event loop, in which
    // the connection the socket went to may close and be deleted.
    const QPointer<StreamSocket> alive(socket);
    answerRequest(socket, head);
    // A client that ended its direction before its request was whole will
    // never complete it.
    if (alive && incoming_.contains(socket) && socket->peerEnded() && socket->isOpen())
        socket->abort();
}

void NetworkWorker::answerRequest(StreamSocket* socket, const QByteArray& received) {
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
        upgradeRfc6455(socket, head, received.sliced(parsed.length));
        return;
    case RequestKind::Hixie76Upgrade: {
        // The 8 key bytes follow the head; wait for them.
        const qsizetype bodyEnd = parsed.length + hixie76::kKeyBodyBytes;
        if (received.size() >= bodyEnd)
            upgradeHixie76(socket, head,
                           QByteArrayView(received).sliced(parsed.length, hixie76::kKeyBodyBytes),
                           received.sliced(bodyEnd));
        return;
    }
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

void NetworkWorker::answerAndClose(StreamSocket* socket, const QByteArray& reply) {
    // Whatever else the client sends is of no interest now; the deadline
    // stays, so a client that never reads the answer is still cut off.
    if (const auto it = incoming_.find(socket); it != incoming_.end())
        it->second = QByteArray();
    socket->write(reply);
    socket->closeAfterWriting(options_.handshakeTimeout);
}

void NetworkWorker::handOver(StreamSocket* socket) {
    incoming_.erase(socket);
    stopDeadline(socket);
}

void NetworkWorker::upgradeRfc6455(StreamSocket* socket, const RequestHead& head,
                                   QByteArray early) {
    const rfc6455::HandshakeAnswer answer =
        rfc6455::answerHandshake(head, QDateTime::currentDateTimeUtc());
    if (!answer.accepted) {
        answerAndClose(socket, answer.reply);
        return;
    }
    handOver(socket);
    socket->write(answer.reply);
    track(new Rfc6455Connection(nextId_++, socket, std::move(early), options_, *this),
          statedOrigin(head));
}

void NetworkWorker::upgradeHixie76(StreamSocket* socket, const RequestHead& head,
                                   QByteArrayView keyBody, QByteArray early) {
    const QByteArray response = hixie76::handshakeResponse(head, keyBody);
    if (response.isEmpty()) {
        answerAndClose(socket, http::errorReply(400));
        return;
    }
    handOver(socket);
    socket->write(response);
    track(new Hixie76Connection(nextId_++, socket, std::move(early), options_, *this),
          statedOrigin(head));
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
