#pragma once

namespace platform {

// Whether the process may change any file of the system (runs as root).
bool runsAsSuperUser();

} // namespace platform
