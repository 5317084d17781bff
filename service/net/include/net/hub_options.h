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
    // What a connection may send while it waits to be admitted, kept to be
    // delivered once it is: a page polling "status" while the user makes up
    // their mind fits easily. One message more, or more text than this
    // (in UTF-16 code units, so four messages at the size limit fit), closes
    // it.
    qsizetype maxHeldMessages = 256;
    qsizetype maxHeldTextLength = 4 * 64 * 1024;
    // Connections held at once, whatever their origin; one more is refused
    // as soon as the check holds it. Each may keep the text above, so
    // without this a page opening sockets in a loop holds memory without
    // bound.
    qsizetype maxHeldConnections = 64;
};

} // namespace net
