/*
 * Turns a failed listen into a one-line message. It also tells apart the case where the IPv6
 * loopback does not exist at all.
 */
#include "listen_failure.h"

#include <QHostAddress>
#include <QTcpServer>

namespace net {

std::string listenFailure(const QHostAddress& address, quint16 port, const QTcpServer& server) {
    QString reason;
    // Port-in-use and permission errors get wording that names the port; any other error uses Qt's
    // own text.
    switch (server.serverError()) {
    case QAbstractSocket::AddressInUseError:
        reason = QStringLiteral("port %1 is already in use").arg(port);
        break;
    case QAbstractSocket::SocketAccessError:
        reason = QStringLiteral("permission denied for port %1").arg(port);
        break;
    default:
        reason = server.errorString();
        break;
    }
    return QStringLiteral("cannot listen on %1 port %2: %3")
        .arg(address.toString())
        .arg(port)
        .arg(reason)
        .toStdString();
}

bool isAddressFamilyMissing(QAbstractSocket::SocketError error) {
    // Either error is taken as a missing address family rather than a conflict on the port.
    return error == QAbstractSocket::UnsupportedSocketOperationError ||
           error == QAbstractSocket::SocketAddressNotAvailableError;
}

} // namespace net
