#include "net/rfc6455_handshake.h"

#include "header_tokens.h"
#include "http_reply.h"

#include <QCryptographicHash>
#include <QLocale>

namespace net::rfc6455 {
namespace {

constexpr QByteArrayView kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr qsizetype kKeyBytes = 16;

// What the service answered to any other version before it spoke the
// protocol itself; clients read the header to retry with 13.
constexpr QByteArrayView kWrongVersionReply = "HTTP/1.1 400 Bad Request\r\n"
                                              "Sec-WebSocket-Version: 13\r\n"
                                              "\r\n";

bool isHttp11OrLater(QByteArrayView version) {
    return version.size() == 8 && version.startsWith("HTTP/1.") && version[7] >= '1' &&
           version[7] <= '9';
}

// The key must appear once: with two, which one the client expects to see
// answered is anyone's guess.
bool hasValidKey(const RequestHead& head) {
    qsizetype count = 0;
    QByteArrayView key;
    for (const HttpHeader& h : head.headers) {
        if (QByteArrayView(h.name).compare("Sec-WebSocket-Key", Qt::CaseInsensitive) == 0) {
            ++count;
            key = QByteArrayView(h.value).trimmed();
        }
    }
    if (count != 1)
        return false;
    const auto decoded =
        QByteArray::fromBase64Encoding(key.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == kKeyBytes;
}

// The version must be stated once and be 13; a repeated header counts as a
// list, which is never just "13".
bool speaksVersion13(const RequestHead& head) {
    qsizetype count = 0;
    QByteArrayView version;
    for (const HttpHeader& h : head.headers) {
        if (QByteArrayView(h.name).compare("Sec-WebSocket-Version", Qt::CaseInsensitive) == 0) {
            ++count;
            version = QByteArrayView(h.value).trimmed();
        }
    }
    return count == 1 && version == "13";
}

// IMF-fixdate, with English names whatever the workstation's locale.
QByteArray httpDate(const QDateTime& now) {
    return QLocale::c()
        .toString(now.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

HandshakeAnswer refused(QByteArray reply) {
    return {false, std::move(reply)};
}

} // namespace

QByteArray acceptKey(QByteArrayView clientKey) {
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    sha1.addData(clientKey.trimmed());
    sha1.addData(kAcceptGuid);
    return sha1.result().toBase64();
}

HandshakeAnswer answerHandshake(const RequestHead& head, const QDateTime& now) {
    if (!isHttp11OrLater(head.version) || head.host().isEmpty() ||
        !containsTokenIgnoringCase(head.header("Upgrade"), "websocket") ||
        !containsTokenIgnoringCase(head.header("Connection"), "Upgrade") || !hasValidKey(head))
        return refused(http::errorReply(400));
    // Checked last: a client that got everything else right and only speaks
    // another version is told which one to use.
    if (!speaksVersion13(head))
        return refused(kWrongVersionReply.toByteArray());

    QByteArray origin = head.origin();
    if (origin.isEmpty())
        origin = "*";
    QByteArray reply = "HTTP/1.1 101 Switching Protocols\r\n"
                       "Upgrade: websocket\r\n"
                       "Connection: Upgrade\r\n";
    reply += "Sec-WebSocket-Accept: " + acceptKey(head.header("Sec-WebSocket-Key")) + "\r\n";
    reply += "Server: Tavrel\r\n"
             "Access-Control-Allow-Credentials: false\r\n"
             "Access-Control-Allow-Methods: GET\r\n"
             "Access-Control-Allow-Headers: content-type\r\n";
    reply += "Access-Control-Allow-Origin: " + origin + "\r\n";
    reply += "Date: " + httpDate(now) + "\r\n";
    reply += "\r\n";
    return {true, std::move(reply)};
}

} // namespace net::rfc6455
