#pragma once

#include <QByteArray>

// Complete HTTP answers for requests that are not WebSocket upgrades. Each
// one says "Connection: close": the connection ends after it.
namespace net::http {

// The built-in page: it may run only its own script and connect only back
// to the service, and no other page may frame it.
QByteArray statusPage();
// 400, 404, 405 or 421 (a Host that is not this workstation's loopback).
QByteArray errorReply(int status);

} // namespace net::http
