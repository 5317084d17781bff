#include "http_reply.h"

#include <QFile>
#include <stdexcept>

namespace net::http {
namespace {

QByteArray reply(QByteArrayView statusLine, QByteArrayView contentType, const QByteArray& body,
                 QByteArrayView extraHeaders = {}) {
    QByteArray out = "HTTP/1.1 ";
    out += statusLine;
    out += "\r\nContent-Type: ";
    out += contentType;
    out += "\r\nContent-Length: " + QByteArray::number(body.size());
    out += "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    out += extraHeaders;
    out += "\r\n";
    out += body;
    return out;
}

QByteArray pageHtml() {
    QFile page(QStringLiteral(":/net/status_page.html"));
    if (!page.open(QIODevice::ReadOnly))
        throw std::runtime_error("the built-in status page is missing from the program's "
                                 "resources; rebuild the service");
    return page.readAll();
}

} // namespace

QByteArray statusPage() {
    return reply("200 OK", "text/html; charset=utf-8", pageHtml());
}

QByteArray errorReply(int status) {
    switch (status) {
    case 404:
        return reply("404 Not Found", "text/plain; charset=utf-8", "Not found.\n");
    case 405:
        return reply("405 Method Not Allowed", "text/plain; charset=utf-8",
                     "Only GET is served here.\n", "Allow: GET\r\n");
    default:
        return reply("400 Bad Request", "text/plain; charset=utf-8", "Bad request.\n");
    }
}

} // namespace net::http
