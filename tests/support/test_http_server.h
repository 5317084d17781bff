#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <optional>

// An HTTP/1.1 server on loopback of the tests' own, so a test decides what
// every path answers, down to a connection cut in the middle of a body.
class TestHttpServer : public QObject {
    Q_OBJECT

public:
    struct Response {
        int status = 200;
        QByteArray body;
        // Content-Length sent; the body's size when unset.
        std::optional<qint64> contentLength;
        // Send only this many bytes of the body, then close the connection.
        std::optional<qint64> cutAfter;
        // Answer nothing at all, keeping the connection open.
        bool silent = false;
        // Send only this many bytes of the body, then nothing more, keeping
        // the connection open until the client closes it.
        std::optional<qint64> stallAfter = std::nullopt;
    };

    // Listens on `port` (0: any free port); false when it cannot.
    bool listen(quint16 port = 0);
    void close() { server_.close(); }
    quint16 port() const { return port_; }

    void set(const QString& path, Response response) { routes_[path] = std::move(response); }
    void remove(const QString& path) { routes_.remove(path); }

    // Paths asked for, in order.
    QStringList requests;
    // For each connection the client closed, the last path it asked for.
    QStringList closedAfter;

private:
    void serve(class QTcpSocket* socket);

    QTcpServer server_;
    quint16 port_ = 0;
    QMap<QString, Response> routes_;
};
