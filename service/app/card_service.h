#pragma once

#include "core/activity_log.h"
#include "core/card_command_handler.h"
#include "core/card_reader.h"
#include "core/card_settings.h"
#include "core/origin_gate.h"
#include "core/origin_question.h"
#include "core/settings_location.h"
#include "net/peer_check.h"

#include <QObject>
#include <QSocketNotifier>
#include <filesystem>
#include <memory>
#include <mutex>

namespace net {
class WebSocketHub;
}

namespace app {

// The card service without its windows: settings, locks, activity log,
// WebSocket server and command handler, started in their fixed order. The
// desktop shell owns one and adds the tray, the window and the dialog.
//
// Only programs of the user who runs the service may connect at all (the
// hub's peer check). Web pages from origins other than this workstation's
// wait for the user's permission before their messages reach the handler or
// any reply reaches them (core::OriginGate); decisions live in section
// [AllowedOrigins] of the settings file (and of the administrator's, where
// each user has a file of their own).
class CardService : public QObject {
    Q_OBJECT

public:
    struct Options {
        core::SettingsLocation settingsLocation{std::filesystem::path("Tavrel.InI")};
        std::filesystem::path logFile;
        quint16 port = 9001;
        // Puts the question about an origin that has no decision yet; owned
        // by the shell, which keeps it alive as long as the service. Without
        // one, such origins are refused for the run, with one line on
        // standard error per origin.
        core::OriginQuestion* originQuestion = nullptr;
    };

    CardService(Options options, core::CardReader& reader, QObject* parent = nullptr);
    ~CardService() override;

    // Start-up: load the settings, create CommandLock then LogLock, then
    // activate the server. Throws std::runtime_error saying why when the
    // server cannot listen; everything before that step stays in place, so
    // the program can go on without a server.
    void FormCreate();

    core::CardSettings& settings() { return settings_; }
    core::ActivityLog* activityLog() { return log_.get(); }
    quint16 listeningPort() const;

private:
    // Every text message from any client, on this thread, in arrival order.
    void onTextMessage(quint64 connection, const QString& text);
    // A connection from a program of another user (or of nobody known) was
    // closed before it could send or receive anything.
    void onPeerRefused(net::Peer peer);

    Options options_;
    core::CardReader& reader_;
    core::CardSettings settings_;
    std::unique_ptr<std::recursive_mutex> CommandLock;
    std::unique_ptr<std::recursive_mutex> LogLock;
    std::unique_ptr<core::ActivityLog> log_;
    // Tells the log when its file was moved, deleted or touched by someone
    // else, so that a line need not look at the file itself each time.
    std::unique_ptr<QSocketNotifier> logWatch_;
    std::unique_ptr<net::WebSocketHub> server_;
    std::unique_ptr<core::OriginGate> gate_;
    std::unique_ptr<core::CardCommandHandler> handler_;
    bool otherUserReported_ = false;
    bool unknownPeerReported_ = false;
};

} // namespace app
