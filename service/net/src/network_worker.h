#pragma once

#include "connection.h"
#include "net/admission.h"
#include "net/hub_options.h"
#include "net/peer_check.h"
#include "net/request_head.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <optional>
#include <unordered_map>

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

namespace net {

// Everything that touches sockets, on the hub owner's thread.
class NetworkWorker final : public QObject, private ConnectionObserver {
    Q_OBJECT

public:
    explicit NetworkWorker(const HubOptions& options);
    ~NetworkWorker() override;

    // Listens on 127.0.0.1 and, where the system has it, ::1. Returns the
    // port bound; throws ListenError.
    quint16 listen(quint16 port);
    void setAdmissionCheck(AdmissionCheck check) { admissionCheck_ = std::move(check); }
    void setPeerCheck(PeerCheck check) { peerCheck_ = std::move(check); }
    void broadcast(const QString& text);
    void admit(quint64 connectionId);
    void refuse(quint64 connectionId);
    qsizetype openConnectionCount() const { return openConnections_; }
    qsizetype heldMessageCount() const;
    qsizetype pendingUpgradeCount() const { return upgrading_.size(); }

signals:
    void textMessageReceived(quint64 connectionId, const QString& text);
    void connectionClosed(quint64 connectionId);
    void peerRefused(net::Peer peer);

private:
    enum class State {
        Held,     // messages are kept, broadcasts pass it by
        Admitted, // messages are reported, broadcasts reach it
        Refused,  // closing: messages are dropped, broadcasts pass it by
    };

    struct Tracked {
        explicit Tracked(Connection* c) : connection(c) {}

        Connection* connection;
        State state = State::Held;
        QStringList held;
        qsizetype heldLength = 0;
    };

    // A socket handed to Qt for the RFC 6455 handshake, and the origin its
    // head stated: Qt's own view of it cannot tell a missing Origin from an
    // empty one and knows no Sec-WebSocket-Origin.
    struct Upgrading {
        QPointer<QTcpSocket> socket;
        std::optional<QString> origin;
    };

    void acceptPending(QTcpServer* server);
    Peer checkPeer(QTcpSocket* socket);
    void readRequestHead(QTcpSocket* socket);
    void answerAndClose(QTcpSocket* socket, const QByteArray& reply);
    void upgradeRfc6455(QTcpSocket* socket, std::optional<QString> origin);
    void upgradeHixie76(QTcpSocket* socket, const RequestHead& head, qsizetype headLength);
    void adoptRfc6455();
    void forgetUpgrade(const QTcpSocket* socket);
    void track(Connection* connection, const std::optional<QString>& origin);
    Admission checkAdmission(quint64 id, const std::optional<QString>& origin);
    qsizetype heldConnectionCount() const;

    void onTextMessage(quint64 connectionId, const QString& text) override;
    void onClosed(quint64 connectionId) override;

    HubOptions options_;
    AdmissionCheck admissionCheck_;
    PeerCheck peerCheck_ = checkPeerIsServiceUser;
    qsizetype openConnections_ = 0;
    QByteArray statusPage_;
    std::unique_ptr<QTcpServer> ipv4_;
    std::unique_ptr<QTcpServer> ipv6_;
    std::unique_ptr<QWebSocketServer> rfc6455_;
    // Sockets handed to Qt for the RFC 6455 handshake and not yet upgraded;
    // one leaves as soon as it is upgraded or closed.
    QList<Upgrading> upgrading_;
    std::unordered_map<quint64, Tracked> connections_;
    quint64 nextId_ = 1;
};

} // namespace net
