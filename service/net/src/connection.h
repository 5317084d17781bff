#pragma once

#include "net/hixie76_frame_parser.h"
#include "net/rfc6455_frame.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

namespace net {

// One message on its way to every client, encoded once for each framing,
// and only for a framing some client uses.
class OutgoingText {
public:
    explicit OutgoingText(const QString& text) : text_(text) {}

    const QString& text() const { return text_; }
    const QByteArray& hixieFrame() const {
        if (!hixieFrame_)
            hixieFrame_ = hixie76::textFrame(text_);
        return *hixieFrame_;
    }
    const QByteArray& rfc6455Frame() const {
        if (!rfc6455Frame_)
            rfc6455Frame_ = rfc6455::textFrame(text_.toUtf8());
        return *rfc6455Frame_;
    }

private:
    QString text_;
    mutable std::optional<QByteArray> hixieFrame_;
    mutable std::optional<QByteArray> rfc6455Frame_;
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
    // policy violation). Nothing it sends from then on is reported, and
    // nothing more is sent to it. Safe to call while this connection is
    // delivering a message.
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
