#pragma once

#include "net/admission.h"
#include "net/hub_options.h"
#include "net/listen_error.h"
#include "net/peer_check.h"

#include <QObject>
#include <QString>
#include <memory>

namespace net {

class NetworkWorker;

// The service's WebSocket server on the loopback addresses. Browsers speaking
// RFC 6455 or the old draft-76 protocol connect; a plain GET / gets a small
// test page.
//
// Sockets are served on the owner's thread, like the handler. A second thread
// would keep reading while a card is read, but every command would then pay
// two thread hand-overs, which cost more than the whole command on a
// zero-delay reader. While the owner blocks, incoming data waits in the
// system's socket buffers and is taken afterwards: each connection's messages
// in their order, connections in the order the event loop finds them ready.
//
// Who may connect at all is decided by the peer check, before anything is
// read: by default only processes of the user who runs the service (see
// setPeerCheck()). Which of those may talk to the service is decided
// outside: see setAdmissionCheck(). Without an admission check every
// connection that passed the peer check is admitted.
//
// Create, start, stop, broadcast, admit and refuse from the owner's thread.
class WebSocketHub : public QObject {
    Q_OBJECT

public:
    explicit WebSocketHub(HubOptions options = {}, QObject* parent = nullptr);
    ~WebSocketHub() override;

    // Listens on 127.0.0.1 and, where the system has IPv6, ::1. Port 0 takes
    // an ephemeral one (see port()). Throws ListenError when 127.0.0.1 (or an
    // existing ::1) cannot be bound, std::logic_error when already started.
    void start(quint16 port);
    // Closes every connection and stops listening. Idempotent.
    void stop();

    // The port bound by start(); 0 when not listening.
    quint16 port() const { return port_; }
    // WebSocket connections of both kinds that are open now, admitted or not.
    qsizetype openConnectionCount() const;
    // Messages kept now for held connections, all together.
    qsizetype heldMessageCount() const;
    // Accepted connections whose request head is not answered yet, or whose
    // answer (a page, an error) is still going out before they close.
    qsizetype pendingUpgradeCount() const;

    // Sends one text message to every admitted connection, the sender of the
    // message being answered included. Returns at once.
    void Broadcast(const QString& text);

    // Called once for every WebSocket connection, right after its handshake
    // was answered and before any of its messages is reported, with the
    // origin its handshake stated. Set it before start(). It may call
    // admit() and refuse() for other connections. A check that throws
    // refuses the connection; the exception goes no further.
    //
    // A held connection's messages are kept, in order, until admit() or
    // refuse(); more than HubOptions::maxHeldMessages of them, or more than
    // maxHeldTextLength of text, closes it as refused. A connection the check
    // holds while HubOptions::maxHeldConnections are held already is refused
    // instead.
    void setAdmissionCheck(AdmissionCheck check);

    // Replaces the check every accepted connection meets before anything is
    // read from it, plain HTTP requests and both WebSocket protocols alike;
    // the default is checkPeerIsServiceUser(). A connection that does not
    // pass (and one whose check throws) is closed at once, without a byte
    // sent, and peerRefused() says why. Set it before start(); tests use it.
    void setPeerCheck(PeerCheck check);

    // A held connection is admitted: the messages kept for it are reported
    // now, in order and before any later one, and broadcasts reach it from
    // now on. Ignored for connections that are not held (admitted, refused,
    // closed, unknown).
    void admit(quint64 connectionId);

    // Closes a connection, held or admitted, with a closing handshake that
    // tells it that it may not use the service (RFC 6455: code 1008); what it
    // had held or sends from now on is dropped, and broadcasts pass it by.
    // One that does not complete the closing handshake within
    // HubOptions::handshakeTimeout is cut off. Ignored for closed or unknown
    // connections.
    void refuse(quint64 connectionId);

signals:
    // Every complete text message from an admitted client, in arrival order
    // (a held client's, once admitted). Binary messages, connects and
    // disconnects emit nothing.
    void textMessageReceived(quint64 connectionId, const QString& text);

    // A connection that met the admission check is gone, whatever closed
    // it. Not emitted by stop() or the hub's destruction.
    void connectionClosed(quint64 connectionId);

    // A connection failed the peer check and was closed at once.
    void peerRefused(net::Peer peer);

private:
    HubOptions options_;
    AdmissionCheck admissionCheck_;
    PeerCheck peerCheck_ = checkPeerIsServiceUser;
    std::unique_ptr<NetworkWorker> worker_;
    quint16 port_ = 0;
};

} // namespace net
