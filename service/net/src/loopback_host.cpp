/*
 * Matches a Host header value against the three loopback names, ignoring case, with an optional
 * numeric port.
 */
#include "loopback_host.h"

#include <array>

namespace net {
namespace {

bool isPort(QByteArrayView digits) {
    // At most five digits, so value cannot overflow an int; 99999 then fails the range check.
    if (digits.isEmpty() || digits.size() > 5)
        return false;
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= 65535;
}

} // namespace

bool namesLoopback(QByteArrayView host) {
    static constexpr std::array<QByteArrayView, 3> kNames{"127.0.0.1", "localhost", "[::1]"};
    for (const QByteArrayView name : kNames) {
        if (host.size() < name.size() ||
            host.first(name.size()).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        const QByteArrayView rest = host.sliced(name.size());
        // Example: "localhost:8080" matches, while "localhost.example" and "localhost:" do not,
        // because anything after the name must be a colon and digits.
        if (rest.isEmpty() || (rest.front() == ':' && isPort(rest.sliced(1))))
            return true;
    }
    return false;
}

} // namespace net
