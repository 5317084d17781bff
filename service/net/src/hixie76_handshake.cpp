/*
 * Computes the server side of the draft-76 handshake. Each key header yields a number, and the two
 * numbers plus the key body bytes form a 16-byte challenge whose MD5 digest follows the response
 * headers. handshakeResponse returns an empty array on any failure, which its caller answers with
 * a 400.
 */
#include "net/hixie76_handshake.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace net::hixie76 {

// All digits in the key form one decimal number, other characters are ignored, and the count of
// spaces divides it. Example: digits 12 with two spaces give 6; with three spaces the key fails.
std::optional<quint32> keyNumber(QByteArrayView key) {
    quint64 number = 0;
    quint32 spaces = 0;
    for (char c : key) {
        if (c >= '0' && c <= '9') {
            number = number * 10 + quint64(c - '0');
            // Checked at every digit so a long run of digits cannot wrap.
            if (number > 0xFFFFFFFFu)
                return std::nullopt;
        } else if (c == ' ') {
            ++spaces;
        }
    }
    // With no spaces the division would be by zero, and an inexact quotient is rejected too.
    if (spaces == 0 || number % spaces != 0)
        return std::nullopt;
    return static_cast<quint32>(number / spaces);
}

std::optional<QByteArray> challengeResponse(QByteArrayView key1, QByteArrayView key2,
                                            QByteArrayView body) {
    const auto number1 = keyNumber(key1);
    const auto number2 = keyNumber(key2);
    if (!number1 || !number2 || body.size() != kKeyBodyBytes)
        return std::nullopt;
    // Key1's number goes big-endian into bytes 0-3, key2's into bytes 4-7, and the body into bytes
    // 8-15.
    QByteArray challenge(16, '\0');
    qToBigEndian(*number1, challenge.data());
    qToBigEndian(*number2, challenge.data() + 4);
    std::copy(body.begin(), body.end(), challenge.begin() + 8);
    return QCryptographicHash::hash(challenge, QCryptographicHash::Md5);
}

QByteArray handshakeResponse(const RequestHead& head, QByteArrayView body) {
    const QByteArray host = head.host();
    // Without a Host there is no location to send back.
    if (host.isEmpty())
        return {};
    const auto answer = challengeResponse(head.header("Sec-WebSocket-Key1"),
                                          head.header("Sec-WebSocket-Key2"), body);
    if (!answer)
        return {};
    // Browsers always send Origin; a hand-written client may not, and "null"
    // is what the draft's origin serialisation gives for an unknown one.
    QByteArray origin = head.origin();
    if (origin.isEmpty())
        origin = "null";

    QByteArray response = "HTTP/1.1 101 WebSocket Protocol Handshake\r\n"
                          "Upgrade: WebSocket\r\n"
                          "Connection: Upgrade\r\n";
    response += "Sec-WebSocket-Origin: " + origin + "\r\n";
    response += "Sec-WebSocket-Location: ws://" + host + head.target + "\r\n";
    // The client's subprotocol header is echoed back unchanged when present.
    if (head.hasHeader("Sec-WebSocket-Protocol"))
        response += "Sec-WebSocket-Protocol: " + head.header("Sec-WebSocket-Protocol") + "\r\n";
    response += "\r\n";
    // The raw 16-byte digest follows the blank line as the response body.
    response += *answer;
    return response;
}

} // namespace net::hixie76
