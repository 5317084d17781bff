#pragma once

#include <QAbstractSocket>
#include <string>

class QHostAddress;
class QTcpServer;

namespace net {

// "cannot listen on 127.0.0.1 port 9001: port 9001 is already in use"
std::string listenFailure(const QHostAddress& address, quint16 port, const QTcpServer& server);

// True when listening failed only because the system has no IPv6 loopback.
bool isAddressFamilyMissing(QAbstractSocket::SocketError error);

} // namespace net
