// A connection is handed out only once the server's 101 and its
// Sec-WebSocket-Accept are checked, so a server that is not the one expected
// fails at connect, not halfway through a measurement.
#pragma once

#include "connection.h"

#include <cstdint>
#include <vector>

namespace ws_bench {

// Opened in batches that handshake at once, as run.mjs's openMany does.
std::vector<Connection> openMany(std::uint16_t port, std::size_t count);

Connection openOne(std::uint16_t port);

} // namespace ws_bench
