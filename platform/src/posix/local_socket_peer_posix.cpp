#include "platform/local_socket_peer.h"

#include <sys/socket.h>

namespace platform {

std::optional<UserId> localSocketPeerUser(std::intptr_t socketDescriptor) {
    // The credentials are taken at connect(): a peer cannot change them
    // afterwards by passing the socket on or changing its own user.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &size) != 0 ||
        size != sizeof credentials) {
        return std::nullopt;
    }
    return static_cast<UserId>(credentials.uid);
}

} // namespace platform
