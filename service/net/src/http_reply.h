#pragma once

#include <QByteArray>

// Complete HTTP answers for requests that are not WebSocket upgrades. Each
// one says "Connection: close": the connection ends after it.
namespace net::http {

QByteArray statusPage();
// 400, 404 or 405.
QByteArray errorReply(int status);

} // namespace net::http
