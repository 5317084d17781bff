/*
 * Sorts a socket's peer as this service's effective user, another user, or Unknown when no owner
 * is found.
 */
#include "net/peer_check.h"

#include "platform/socket_owner.h"

namespace net {

Peer checkPeerIsServiceUser(qintptr socketDescriptor) {
    const std::optional<platform::UserId> owner = platform::peerSocketOwner(socketDescriptor);
    if (!owner)
        return Peer::Unknown;
    return *owner == platform::effectiveUser() ? Peer::ServiceUser : Peer::OtherUser;
}

} // namespace net
