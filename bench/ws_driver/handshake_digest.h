// The client checks the server's Sec-WebSocket-Accept itself rather than
// trusting any 101: a server that answers without reading the key is not a
// WebSocket server. Hand-written, as the driver links nothing but libc.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ws_bench {

std::array<std::uint8_t, 20> sha1(std::string_view text);

std::string base64(const std::uint8_t* data, std::size_t size);

// The Sec-WebSocket-Accept a server must answer to `key`.
std::string acceptFor(std::string_view key);

} // namespace ws_bench
