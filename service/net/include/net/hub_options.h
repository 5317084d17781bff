#pragma once

#include "net/request_head.h"

#include <QtGlobal>
#include <chrono>

namespace net {

// Limits that keep one misbehaving client from hurting the others. Tests
// shorten the timeout; the service keeps the defaults.
struct HubOptions {
    // From accept until the WebSocket handshake (or the HTTP request head)
    // is complete.
    std::chrono::milliseconds handshakeTimeout{10'000};
    // A larger incoming message closes its connection.
    qsizetype maxMessageBytes = 64 * 1024;
    // A client that lets more than this pile up unsent is dropped.
    qint64 maxPendingOutputBytes = 1024 * 1024;
    qsizetype maxHeadBytes = kDefaultMaxHeadBytes;
};

} // namespace net
