#include "http_reply.h"

#include <QCryptographicHash>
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

// The CSP source that admits the page's one inline element `tag` and
// nothing else: the hash of its text as it stands in the file.
QByteArray inlineHash(const QByteArray& html, QByteArrayView tag) {
    const QByteArray open = "<" + tag.toByteArray() + ">";
    const QByteArray close = "</" + tag.toByteArray() + ">";
    const qsizetype start = html.indexOf(open);
    const qsizetype end = start < 0 ? -1 : html.indexOf(close, start);
    if (end < 0 || html.indexOf(open, end) >= 0)
        throw std::runtime_error("the built-in status page must hold exactly one <" +
                                 tag.toByteArray().toStdString() +
                                 "> element; rebuild the service");
    const QByteArrayView text =
        QByteArrayView(html).sliced(start + open.size(), end - start - open.size());
    return "'sha256-" + QCryptographicHash::hash(text, QCryptographicHash::Sha256).toBase64() + "'";
}

} // namespace

QByteArray statusPage() {
    const QByteArray html = pageHtml();
    // 'self' lets the page reach ws:// on the host and port it came from,
    // which can only be the service: the page is served to loopback names
    // only. (A host source cannot name [::1].)
    const QByteArray policy = "default-src 'none'; script-src " + inlineHash(html, "script") +
                              "; style-src " + inlineHash(html, "style") +
                              "; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                              "frame-ancestors 'none'";
    return reply("200 OK", "text/html; charset=utf-8", html,
                 "Content-Security-Policy: " + policy +
                     "\r\nX-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff\r\n"
                     "Referrer-Policy: no-referrer\r\n");
}

QByteArray errorReply(int status) {
    switch (status) {
    case 404:
        return reply("404 Not Found", "text/plain; charset=utf-8", "Not found.\n");
    case 421:
        return reply("421 Misdirected Request", "text/plain; charset=utf-8",
                     "This service answers only requests addressed to 127.0.0.1, localhost or "
                     "[::1].\n");
    case 405:
        return reply("405 Method Not Allowed", "text/plain; charset=utf-8",
                     "Only GET is served here.\n", "Allow: GET\r\n");
    default:
        return reply("400 Bad Request", "text/plain; charset=utf-8", "Bad request.\n");
    }
}

} // namespace net::http
