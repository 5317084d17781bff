#pragma once

#include <QtGlobal>
#include <functional>

namespace net {

// Who is at the other end of a new connection, asked before anything is
// read from it or written to it. Loopback is shared by every account of the
// workstation, and every reply carries a card holder's personal data.
enum class Peer {
    ServiceUser, // a process of the user who runs the service: served
    OtherUser,   // another account's process: closed at once
    Unknown,     // nobody can tell whose it is: closed at once as well
};

// Told the accepted socket's descriptor. See WebSocketHub::setPeerCheck().
using PeerCheck = std::function<Peer(qintptr socketDescriptor)>;

// The service's rule: the socket at the other end must belong to the user
// this process runs as, as the system's socket table says.
Peer checkPeerIsServiceUser(qintptr socketDescriptor);

} // namespace net
