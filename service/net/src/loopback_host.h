#pragma once

#include <QByteArrayView>

namespace net {

// Whether a request's Host header names this workstation's loopback
// interface: "127.0.0.1", "localhost" or "[::1]", with or without a port.
//
// The page is served only to such requests. A web site whose name an
// attacker points at 127.0.0.1 (DNS rebinding) reaches the same socket, but
// its requests carry the site's own name; answering them would hand the page
// to that site's origin.
bool namesLoopback(QByteArrayView host);

} // namespace net
