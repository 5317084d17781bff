#include "card_service.h"

#include "net/web_socket_hub.h"

#include <iostream>

namespace app {

namespace {

net::Admission toAdmission(core::OriginGate::Verdict verdict) {
    switch (verdict) {
    case core::OriginGate::Verdict::Admit:
        return net::Admission::Admit;
    case core::OriginGate::Verdict::Wait:
        return net::Admission::Hold;
    case core::OriginGate::Verdict::Refuse:
        break;
    }
    return net::Admission::Refuse;
}

} // namespace

CardService::CardService(Options options, core::CardReader& reader, QObject* parent)
    : QObject(parent), options_(std::move(options)), reader_(reader) {}

CardService::~CardService() {
    // The server goes first, so no message arrives while the rest is torn
    // down; the locks go last, CommandLock before LogLock. The gate follows
    // the server: an answer still to come then finds neither.
    server_.reset();
    gate_.reset();
    handler_.reset();
    logWatch_.reset();
    log_.reset();
    CommandLock.reset();
    LogLock.reset();
}

void CardService::FormCreate() {
    settings_ = core::LoadSettings(options_.settingsLocation.readFile());
    CommandLock = std::make_unique<std::recursive_mutex>();
    LogLock = std::make_unique<std::recursive_mutex>();
    log_ = std::make_unique<core::ActivityLog>(options_.logFile, *LogLock);
    if (const int changes = log_->watchFileChanges(); changes >= 0) {
        logWatch_ = std::make_unique<QSocketNotifier>(changes, QSocketNotifier::Read);
        connect(logWatch_.get(), &QSocketNotifier::activated, this,
                [this] { log_->noticeFileChanges(); });
    }
    server_ = std::make_unique<net::WebSocketHub>();
    gate_ = std::make_unique<core::OriginGate>(
        options_.settingsLocation, options_.originQuestion,
        core::OriginGate::Connections{
            .admit = [this](quint64 id) { server_->admit(id); },
            .close = [this](quint64 id) { server_->refuse(id); },
        },
        [](const QString& line) { std::cerr << "Tavrel: " << line.toStdString() << '\n'; });
    server_->setAdmissionCheck([this](quint64 id, const std::optional<QString>& origin) {
        return toAdmission(gate_->check(id, origin));
    });
    connect(server_.get(), &net::WebSocketHub::connectionClosed, this,
            [this](quint64 id) { gate_->forget(id); });
    connect(server_.get(), &net::WebSocketHub::peerRefused, this, &CardService::onPeerRefused);
    handler_ = std::make_unique<core::CardCommandHandler>(
        settings_, reader_, *CommandLock,
        [this](const QString& reply) { server_->Broadcast(reply); },
        [this](const QString& text, core::LogContent content) { log_->WriteLog(text, content); });
    connect(server_.get(), &net::WebSocketHub::textMessageReceived, this,
            &CardService::onTextMessage);
    server_->start(options_.port);
}

quint16 CardService::listeningPort() const {
    return server_ ? server_->port() : 0;
}

void CardService::onPeerRefused(net::Peer peer) {
    // Said once per kind: another account may connect in a loop, and
    // standard error may well be a file.
    bool& said = peer == net::Peer::OtherUser ? otherUserReported_ : unknownPeerReported_;
    if (said)
        return;
    said = true;
    std::cerr << (peer == net::Peer::OtherUser
                      ? "Tavrel: refused a connection from a program of another user of this "
                        "computer: only programs of the user who runs the service may read cards"
                      : "Tavrel: refused a connection whose program could not be told to belong "
                        "to the user who runs the service")
              << " (further ones are refused without a message)\n";
}

void CardService::onTextMessage(quint64 connection, const QString& text) {
    // The service's error handler: whatever escapes a command (a log that
    // cannot be written, a reader adapter that throws) has already been
    // cleaned up by the handler and is dropped without a message, so the
    // service goes on answering.
    try {
        handler_->sgcWebSocketServerMessage(connection, text);
    } catch (...) {
    }
}

} // namespace app
