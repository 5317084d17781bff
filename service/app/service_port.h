#pragma once

#include <QtGlobal>
#include <optional>
#include <string_view>

namespace app {

// The port the service listens on: 9001, or TAVREL_PORT when it holds a port
// number (1 to 65535). Anything else there is no port: nullopt.
inline constexpr quint16 kDefaultServicePort = 9001;
std::optional<quint16> servicePortFrom(const char* environmentValue);

} // namespace app
