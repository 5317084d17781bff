#pragma once

#include "platform/socket_owner.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

class QLocalServer;
class QLocalSocket;

namespace app {

// What a later start of the program ("Tavrel --settings", "Tavrel --quit")
// asks of the copy that runs. The single-instance lock decides which copy
// that is; this is only the way to reach it: a local socket beside the lock,
// in the user's private runtime folder.
//
// The wire format is one line per connection: the command's word and a line
// feed; the running copy answers "ok" and a line feed for a command it
// takes, and closes without a word otherwise.
enum class InstanceCommand {
    OpenSettings, // "settings": the settings dialog, as the tray menu's "设置"
    Quit,         // "quit": the end, as the tray menu's "退出"
};

// The command named by the program's arguments ("--settings", "--quit"),
// nothing for a plain start. Other arguments are left to others.
std::optional<InstanceCommand> instanceCommandFromArguments(int argc, const char* const* argv);

// The socket that belongs to `lockFile`: same folder, same name, ".socket".
std::filesystem::path instanceSocketFile(const std::filesystem::path& lockFile);

// The running copy's end. Anyone who can reach the socket file can send a
// command, so besides the folder's and the file's modes each connection's
// user is checked; what one connection may cost is bounded in bytes, time
// and number.
class InstanceCommandServer : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Who is at the other end of a connection (tests stand in for the
        // kernel to play another user).
        std::function<std::optional<platform::UserId>(qintptr)> peerUser = {};
        platform::UserId expectedUser = platform::effectiveUser();
        // How long a connection may take to send its line.
        std::chrono::milliseconds readTimeout{3000};
        // Connections open at once; more are closed at once.
        std::size_t maxConnections = 8;
    };

    // Longest line taken, line feed included; a longer one closes the
    // connection unanswered.
    static constexpr std::size_t kMaxLine = 32;

    explicit InstanceCommandServer(Options options, QObject* parent = nullptr);
    explicit InstanceCommandServer(QObject* parent = nullptr);
    ~InstanceCommandServer() override;

    // Starts listening on `socketFile` (mode 0600; its folder must be
    // closed to others as well, which the lock's folder is). The caller holds the
    // single-instance lock: a socket file left behind by a copy that ended
    // is removed first, which only the holder may do. Returns an error to
    // tell the user, or nothing.
    std::optional<QString> listen(const std::filesystem::path& socketFile);

signals:
    // After the answer went out; handlers may run an event loop.
    void commandReceived(InstanceCommand command);

private:
    void onNewConnection();
    void onReadable(QLocalSocket* socket);

    Options options_;
    QLocalServer* server_ = nullptr;
    std::size_t open_ = 0;
};

// Sends `command` to the running copy at `socketFile` and waits for its
// answer. A copy that is still starting may not listen yet: connecting is
// tried again until `timeout` has passed. Returns an error to tell the user,
// or nothing once the running copy took the command.
std::optional<QString> sendInstanceCommand(const std::filesystem::path& socketFile,
                                           InstanceCommand command,
                                           std::chrono::milliseconds timeout);

} // namespace app
