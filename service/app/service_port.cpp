/*
 * Turns the TAVREL_PORT text into a port: unset or empty gives the default, anything else must be
 * entirely a decimal number.
 */
#include "service_port.h"

#include <charconv>
#include <cstring>

namespace app {

std::optional<quint16> servicePortFrom(const char* environmentValue) {
    if (environmentValue == nullptr || *environmentValue == '\0') {
        return kDefaultServicePort;
    }
    unsigned value = 0;
    const char* end = environmentValue + std::strlen(environmentValue);
    auto [ptr, ec] = std::from_chars(environmentValue, end, value);
    // "8080x" stops early, "-1" does not parse, "0" and "70000" are out of range: each gives
    // nullopt.
    if (ec != std::errc() || ptr != end || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<quint16>(value);
}

} // namespace app
