#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace net {

// One message on its way to every client, encoded once for each framing.
struct OutgoingText {
    QString text;
    QByteArray hixieFrame;
};

class ConnectionObserver {
public:
    virtual void onTextMessage(quint64 connectionId, const QString& text) = 0;
    // Called once, when the connection is gone for whatever reason. The
    // connection may be deleted (later) from here on.
    virtual void onClosed(quint64 connectionId) = 0;

protected:
    ~ConnectionObserver() = default;
};

// An open WebSocket of either kind, living on the hub owner's thread.
class Connection : public QObject {
public:
    Connection(quint64 id, ConnectionObserver& observer) : id_(id), observer_(observer) {}

    quint64 id() const { return id_; }
    // Called once the owner tracks the connection: from here on it may report.
    virtual void open() = 0;
    // Drops the client instead when its unsent output would exceed the limit.
    virtual void send(const OutgoingText& message) = 0;
    // Ends the connection from our side because it may not use the service:
    // the client is told with a closing handshake (RFC 6455: code 1008,
    // policy violation). Takes effect from the event loop, as it may be
    // called while this connection is delivering a message; whatever it
    // reports until then is the owner's to ignore.
    virtual void refuse() = 0;

protected:
    void reportText(const QString& text) { observer_.onTextMessage(id_, text); }
    void reportClosed() {
        if (!closedReported_) {
            closedReported_ = true;
            observer_.onClosed(id_);
        }
    }

private:
    quint64 id_;
    ConnectionObserver& observer_;
    bool closedReported_ = false;
};

} // namespace net
