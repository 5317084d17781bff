#pragma once

#include "connection.h"
#include "net/admission.h"
#include "net/hub_options.h"
#include "net/peer_check.h"
#include "net/request_head.h"

#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>
#include <unordered_map>

class QTcpServer;

namespace net {

class StreamSocket;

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
    // Accepted connections whose request head is not answered yet, or whose
    // answer is still going out before they close.
    qsizetype pendingUpgradeCount() const { return qsizetype(incoming_.size()); }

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

    void accept(qintptr descriptor);
    Peer checkPeer(qintptr descriptor);
    void readRequestHead(StreamSocket* socket);
    void answerRequest(StreamSocket* socket, const QByteArray& received);
    void answerAndClose(StreamSocket* socket, const QByteArray& reply);
    void upgradeRfc6455(StreamSocket* socket, const RequestHead& head, QByteArray early);
    void upgradeHixie76(StreamSocket* socket, const RequestHead& head, QByteArrayView keyBody,
                        QByteArray early);
    // The socket leaves incoming_: a connection takes it over.
    void handOver(StreamSocket* socket);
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
    // From accept until answered, with what they sent so far (at most a
    // head and the draft-76 key bytes after it).
    std::unordered_map<StreamSocket*, QByteArray> incoming_;
    std::unordered_map<quint64, Tracked> connections_;
    quint64 nextId_ = 1;
};

} // namespace net
