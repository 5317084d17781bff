#pragma once

#include "net/request_head.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

// The server's half of the RFC 6455 opening handshake.
namespace net::rfc6455 {

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key: base64 of the SHA-1
// of the key followed by the protocol's GUID.
QByteArray acceptKey(QByteArrayView clientKey);

struct HandshakeAnswer {
    bool accepted = false;
    // The whole HTTP response: 101 when accepted, else an error to send
    // before closing.
    QByteArray reply;
};

// Answers a head that classifyRequest() called an RFC 6455 upgrade (method
// GET already checked). `now` goes into the Date header.
HandshakeAnswer answerHandshake(const RequestHead& head, const QDateTime& now);

} // namespace net::rfc6455
