/*
 * Serves canned responses on loopback. listen() hands each readyRead of a connection to serve().
 * serve() buffers bytes on the socket until a full request head has arrived, records the path, and
 * writes the route's response, or a 404 when the path has no route.
 */
#include "test_http_server.h"

#include <QTcpSocket>

bool TestHttpServer::listen(quint16 port) {
    if (!server_.listen(QHostAddress::LocalHost, port)) {
        return false;
    }
    // With port 0 the system picks a free port, and serverPort() reports the one actually bound.
    port_ = server_.serverPort();
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                // The path property is only set by serve(), so a connection closed before sending
                // a full head records an empty string.
                closedAfter << socket->property("path").toString();
                socket->deleteLater();
            });
        }
    });
    return true;
}

void TestHttpServer::serve(QTcpSocket* socket) {
    // Bytes can arrive in pieces, so the head read so far is stored on the socket itself until the
    // blank line that ends it appears.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        return;
    }
    // Bytes after the blank line are kept as the start of the next request on the same connection.
    socket->setProperty("head", head.mid(end + 4));
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() > 1 ? QString::fromLatin1(requestLine[1]) : QString();
    requests << path;
    socket->setProperty("path", path);
    const auto route = routes_.find(path);
    const Response response = route == routes_.end() ? Response{404, "not here", {}, {}} : *route;
    if (response.silent) {
        return;
    }
    // If both are set, cutAfter wins. Either one shortens the body while Content-Length still
    // gives the full size: a 100-byte body with cutAfter 40 announces 100 bytes and sends 40.
    const std::optional<qint64> sent = response.cutAfter ? response.cutAfter : response.stallAfter;
    const QByteArray body = sent ? response.body.left(*sent) : response.body;
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
    reply += "Content-Length: " +
             QByteArray::number(response.contentLength.value_or(response.body.size())) + "\r\n\r\n";
    socket->write(reply + body);
    // Only cutAfter closes the connection; with stallAfter the socket stays open and the client
    // waits for bytes that never come.
    if (response.cutAfter) {
        socket->flush();
        socket->disconnectFromHost();
    }
}
