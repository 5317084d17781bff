#pragma once

#include "net/request_head.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// The server side of the draft-76 handshake, which the old browser engines on
// some workstations still speak.
namespace net::hixie76 {

inline constexpr qsizetype kKeyBodyBytes = 8;

// The digits of the key read as one number, divided by the number of spaces.
// Empty when the key has no spaces, the number exceeds 32 bits or the
// division is not exact: the draft has the server refuse those.
std::optional<quint32> keyNumber(QByteArrayView key);

// The 16 bytes that follow the response head: MD5 of both key numbers
// (32-bit big-endian) and the 8 bytes the client sent after its head.
std::optional<QByteArray> challengeResponse(QByteArrayView key1, QByteArrayView key2,
                                            QByteArrayView body);

// The complete answer (head and the 16 bytes), or empty when the request
// cannot be answered (a bad key, no Host, a body that is not 8 bytes).
QByteArray handshakeResponse(const RequestHead& head, QByteArrayView body);

} // namespace net::hixie76
