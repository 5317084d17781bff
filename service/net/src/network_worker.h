#pragma once

#include "connection.h"
#include "net/hub_options.h"
#include "net/request_head.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>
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
    void broadcast(const QString& text);
    qsizetype openConnectionCount() const { return openConnections_; }

signals:
    void textMessageReceived(quint64 connectionId, const QString& text);

private:
    void acceptPending(QTcpServer* server);
    void readRequestHead(QTcpSocket* socket);
    void answerAndClose(QTcpSocket* socket, const QByteArray& reply);
    void upgradeRfc6455(QTcpSocket* socket);
    void upgradeHixie76(QTcpSocket* socket, const RequestHead& head, qsizetype headLength);
    void adoptRfc6455();
    void track(Connection* connection);

    void onTextMessage(quint64 connectionId, const QString& text) override;
    void onClosed(quint64 connectionId) override;

    HubOptions options_;
    qsizetype openConnections_ = 0;
    QByteArray statusPage_;
    std::unique_ptr<QTcpServer> ipv4_;
    std::unique_ptr<QTcpServer> ipv6_;
    std::unique_ptr<QWebSocketServer> rfc6455_;
    // Sockets handed to Qt for the RFC 6455 handshake and not yet upgraded.
    QList<QPointer<QTcpSocket>> upgrading_;
    std::unordered_map<quint64, Connection*> connections_;
    quint64 nextId_ = 1;
};

} // namespace net
