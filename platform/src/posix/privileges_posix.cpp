/*
 * True when the effective user id is root (0), whatever the real id.
 */
#include "platform/privileges.h"

#include <unistd.h>

namespace platform {

bool runsAsSuperUser() {
    return ::geteuid() == 0;
}

} // namespace platform
