#include "dbtool/app/startup_gate.h"

#include "dbtool/app/startup_socket.h"
#include "dbtool/core/command_file.h"
#include "platform/process_list.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <iostream>
#include <utility>

namespace dbtool {
namespace {

// With exactly one copy running, a new one sees two processes and is ended by
// the lock without disturbing the running copy; only a third process (one
// more still starting) makes the new one bring the running copy forward.
constexpr int kCopiesToBringForward = 3;

} // namespace

StartupGate::StartupGate(QObject* parent)
    : StartupGate(platform::runningExecutableName(), parent) {}

StartupGate::StartupGate(std::string programFileName, QObject* parent)
    : QObject(parent), programFileName_(std::move(programFileName)) {}

StartupGate::~StartupGate() = default;

std::optional<int> StartupGate::pass(const std::filesystem::path& commandFile) {
    if (!programFileName_.empty() &&
        platform::countRunningCopies(programFileName_, kCopiesToBringForward) >=
            kCopiesToBringForward) {
        if (const auto socket = startup::runningCopySocket(kInstanceName);
            socket && startup::askToComeForward(*socket)) {
            return kAnotherCopyRuns;
        }
    }

    // A lock that cannot be had at all counts as another copy: two copies
    // working on the same databases would be worse than none.
    lock_.emplace(kInstanceName);
    if (lock_->state() != platform::SingleInstanceLock::State::Acquired) {
        lock_.reset();
        return kAnotherCopyRuns;
    }

    if (!commandFilePresent(commandFile)) {
        return kNoCommandFile;
    }
    listenForLaterCopies();
    return std::nullopt;
}

void StartupGate::listenForLaterCopies() {
    const auto socket = startup::socketPathIn(lock_->lockFile().parent_path(), kInstanceName);
    const QString name = QString::fromStdString(socket.string());
    server_ = std::make_unique<QLocalServer>();
    // A socket file left by a copy that crashed would make listening fail.
    // Only the lock's holder removes it, so no live copy's socket goes.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        // The tool works without it; later copies are still refused by the lock.
        std::cerr << "compress: later copies cannot bring this one forward: "
                  << server_->errorString().toStdString() << '\n';
        server_.reset();
        return;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* connection = server_->nextPendingConnection()) {
            serve(connection);
        }
    });
}

void StartupGate::serve(QLocalSocket* connection) {
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    const auto open = server_->findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly).size();
    if (!startup::peerIsThisUser(connection->socketDescriptor()) ||
        open > startup::kMaxOpenConnections) {
        connection->abort();
        connection->deleteLater();
        return;
    }
    // Whoever connects and says nothing is not kept waiting on.
    QTimer::singleShot(startup::kRequestTimeoutMs, connection, [connection] {
        connection->abort();
        connection->deleteLater();
    });
    auto received = std::make_shared<QByteArray>();
    const auto readRequest = [this, connection, received] {
        // Never more than the rest of the request is read, so the buffer is
        // bounded whatever the peer sends.
        received->append(connection->read(startup::kBringForwardRequest.size() - received->size()));
        const bool whole = *received == startup::kBringForwardRequest;
        if (whole || !startup::kBringForwardRequest.startsWith(*received)) {
            // One request per connection: nothing more is read from it.
            disconnect(connection, nullptr, this, nullptr);
            connection->abort();
            connection->deleteLater();
        }
        if (whole) {
            emit bringForwardRequested();
        }
    };
    connect(connection, &QLocalSocket::readyRead, this, readRequest);
    // The request may have arrived with the connection.
    if (connection->bytesAvailable() > 0) {
        readRequest();
    }
}

} // namespace dbtool
