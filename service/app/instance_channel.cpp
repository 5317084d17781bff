/*
 * Carries a command from a later start of the program to the copy that runs, over a local socket
 * named after the lock file. The server takes each connection only from the expected user, up to a
 * set count, and reads exactly one short line within a timeout. It answers "ok" and emits
 * commandReceived for a known word, and closes without a word otherwise. sendInstanceCommand is
 * the other end: one deadline covers connecting (retried), writing and reading the answer.
 */
#include "instance_channel.h"

#include "platform/local_socket_peer.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cstring>

namespace app {

namespace {

constexpr std::string_view kSettingsWord = "settings";
constexpr std::string_view kQuitWord = "quit";
constexpr std::string_view kAnswer = "ok\n";

// Any command other than Quit maps to "settings"; with two enumerators that covers both.
std::string_view wordOf(InstanceCommand command) {
    return command == InstanceCommand::Quit ? kQuitWord : kSettingsWord;
}

// The match is byte-exact, so "quit\r" or " quit" is unknown and gets no answer.
std::optional<InstanceCommand> commandOf(QByteArrayView line) {
    if (line == QByteArrayView(kSettingsWord.data(), qsizetype(kSettingsWord.size())))
        return InstanceCommand::OpenSettings;
    if (line == QByteArrayView(kQuitWord.data(), qsizetype(kQuitWord.size())))
        return InstanceCommand::Quit;
    return std::nullopt;
}

} // namespace

std::optional<InstanceCommand> instanceCommandFromArguments(int argc, const char* const* argv) {
    std::optional<InstanceCommand> command;
    // A later flag wins: "--settings --quit" gives Quit.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--settings") == 0)
            command = InstanceCommand::OpenSettings;
        else if (std::strcmp(argv[i], "--quit") == 0)
            command = InstanceCommand::Quit;
    }
    return command;
}

std::filesystem::path instanceSocketFile(const std::filesystem::path& lockFile) {
    // For example, "dir/Tavrel.lock" gives "dir/Tavrel.socket", and a lock file with no extension
    // gets ".socket" added.
    return std::filesystem::path(lockFile).replace_extension(".socket");
}

InstanceCommandServer::InstanceCommandServer(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), server_(new QLocalServer(this)) {
    if (!options_.peerUser)
        options_.peerUser = [](qintptr fd) { return platform::localSocketPeerUser(fd); };
    // UserAccessOption limits the socket file's access to its owner.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &InstanceCommandServer::onNewConnection);
}

InstanceCommandServer::InstanceCommandServer(QObject* parent)
    : InstanceCommandServer(Options{}, parent) {}

InstanceCommandServer::~InstanceCommandServer() {
    // The connections go with their parent, after this part of it is gone:
    // their end must no longer reach the count.
    for (QLocalSocket* socket : findChildren<QLocalSocket*>())
        socket->disconnect(this);
}

std::optional<QString> InstanceCommandServer::listen(const std::filesystem::path& socketFile) {
    const QString name = QString::fromStdString(socketFile.string());
    // Safe only under the lock: no other copy can be listening there.
    QLocalServer::removeServer(name);
    if (!server_->listen(name))
        return QStringLiteral("cannot listen on %1: %2").arg(name, server_->errorString());
    // Qt makes it 0700; nothing is ever executed through it.
    std::error_code ignored;
    // A failure to change the mode is ignored, because listening has already succeeded.
    std::filesystem::permissions(
        socketFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        ignored);
    return std::nullopt;
}

void InstanceCommandServer::onNewConnection() {
    // Drains every connection queued since the signal, not just one.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        // Qt stops reading from the socket once this much waits.
        socket->setReadBufferSize(qint64(kMaxLine));
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const std::optional<platform::UserId> user = options_.peerUser(socket->socketDescriptor());
        // A connection whose user cannot be found is refused. open_ is checked before it is
        // counted, so with maxConnections 8 a ninth open connection is closed at once.
        if (open_ >= options_.maxConnections || !user || *user != options_.expectedUser) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++open_;
        // Only accepted sockets are counted, and each count is taken back when its socket is
        // destroyed.
        connect(socket, &QObject::destroyed, this, [this] { --open_; });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
        // The timer lives on the socket, so it dies with it. Otherwise it aborts the connection
        // however far it has got.
        QTimer::singleShot(options_.readTimeout, socket, [socket] { socket->abort(); });
        // Bytes may have come with the connection already.
        if (socket->bytesAvailable() > 0)
            onReadable(socket);
    }
}

void InstanceCommandServer::onReadable(QLocalSocket* socket) {
    // Readable data can still be signalled after an abort or a disconnect; such a socket is left
    // alone.
    if (socket->state() != QLocalSocket::ConnectedState)
        return;
    // Never more than one line's worth in memory: peek, then take.
    const QByteArray seen = socket->peek(kMaxLine);
    const qsizetype end = seen.indexOf('\n');
    if (end < 0) {
        // 32 bytes with no line feed close the connection; fewer wait for more. For "settings\n",
        // end is 8 and 9 bytes are taken.
        if (seen.size() >= qsizetype(kMaxLine))
            socket->abort();
        return;
    }
    socket->read(end + 1);
    // Only the first line is handled; anything sent after it is never read.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    const std::optional<InstanceCommand> command = commandOf(QByteArrayView(seen).first(end));
    if (!command) {
        // Unknown words are not answered: a newer sender learns the copy
        // that runs does not know them.
        socket->disconnectFromServer();
        return;
    }
    socket->write(kAnswer.data(), qsizetype(kAnswer.size()));
    socket->flush();
    socket->disconnectFromServer();
    // Emitted only after the answer is flushed and the close requested, so the sender hears "ok"
    // even if a handler runs an event loop.
    emit commandReceived(*command);
}

std::optional<QString> sendInstanceCommand(const std::filesystem::path& socketFile,
                                           InstanceCommand command,
                                           std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    const QString name = QString::fromStdString(socketFile.string());
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(name);
        // The wait is never 0 or negative, because -1 would mean no limit to Qt.
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 1))))
            break;
        if (deadline.hasExpired())
            return QStringLiteral("the running copy cannot be reached at %1 (%2); it may be a "
                                  "version without this channel")
                .arg(name, socket.errorString());
        // The socket is reset so it can connect again, with a 100 ms pause between tries.
        socket.abort();
        QThread::msleep(100);
    }
    QByteArray line(wordOf(command).data(), qsizetype(wordOf(command).size()));
    line.append('\n');
    socket.write(line);
    socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 1)));
    QByteArray answer;
    // Reads at most the three bytes of "ok\n". It stops early when the peer closes
    // (waitForReadyRead fails) or the deadline passes.
    while (answer.size() < qsizetype(kAnswer.size()) && !deadline.hasExpired()) {
        if (socket.bytesAvailable() == 0 &&
            !socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
            break;
        answer.append(socket.read(qsizetype(kAnswer.size()) - answer.size()));
    }
    // An unknown word gets an empty answer, because the server closes without a word, and that
    // lands here as an error.
    if (answer != QByteArray(kAnswer.data(), qsizetype(kAnswer.size())))
        return QStringLiteral("the running copy did not take the command \"%1\"")
            .arg(QString::fromLatin1(wordOf(command).data(), qsizetype(wordOf(command).size())));
    return std::nullopt;
}

} // namespace app
