#pragma once

namespace platform {

// Raises this process's limit of open files to the most the system allows, so
// a service can hold many client connections. Best effort: failures are ignored.
void raiseOpenFileLimit();

} // namespace platform
