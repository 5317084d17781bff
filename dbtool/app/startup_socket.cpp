#include "dbtool/app/startup_socket.h"

#include <QLocalSocket>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dbtool::startup {
namespace {

bool isOurs(const struct stat& status) {
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

QString toQString(const std::filesystem::path& path) {
    // Qt passes file names to the system as UTF-8, as std::filesystem keeps
    // them here.
    return QString::fromStdString(path.string());
}

} // namespace

std::filesystem::path socketPathIn(const std::filesystem::path& folder,
                                   std::string_view instanceName) {
    return folder / (std::string(instanceName) + "-" + std::to_string(::geteuid()) + ".socket");
}

std::optional<std::filesystem::path> runningCopySocket(std::string_view instanceName) {
    // The same checks the lock makes before it uses a folder. The folder is
    // not created here: without it no copy can be running.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/') {
        struct stat status {};
        if (::stat(runtime, &status) == 0 && isOurs(status) &&
            (status.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
            return socketPathIn(runtime, instanceName);
        }
    }
    std::error_code error;
    std::filesystem::path parent = std::filesystem::temp_directory_path(error);
    if (error) {
        parent = "/tmp";
    }
    const auto folder = parent / ("tavrel-" + std::to_string(::geteuid()));
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0 && isOurs(status) &&
        (status.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
        return socketPathIn(folder, instanceName);
    }
    return std::nullopt;
}

bool peerIsThisUser(qintptr socketDescriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer,
                        &size) == 0 &&
           size == sizeof peer && peer.uid == ::geteuid();
}

bool askToComeForward(const std::filesystem::path& socket) {
    QLocalSocket connection;
    connection.connectToServer(toQString(socket));
    if (!connection.waitForConnected(kRequestTimeoutMs)) {
        return false;
    }
    if (connection.write(kBringForwardRequest) != kBringForwardRequest.size()) {
        return false;
    }
    while (connection.bytesToWrite() > 0) {
        if (!connection.waitForBytesWritten(kRequestTimeoutMs)) {
            return false;
        }
    }
    // The request sits in the system's buffer now: the running copy reads
    // it even after this end has gone, once its event loop runs.
    connection.disconnectFromServer();
    return true;
}

} // namespace dbtool::startup
