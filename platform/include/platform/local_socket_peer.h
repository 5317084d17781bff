#pragma once

#include "platform/socket_owner.h"

#include <cstdint>
#include <optional>

namespace platform {

// The user the process at the other end of the connected local (Unix domain)
// socket `socketDescriptor` ran as when it connected, as the kernel recorded
// it. Nothing when the system will not say (not a local socket, closed).
std::optional<UserId> localSocketPeerUser(std::intptr_t socketDescriptor);

} // namespace platform
