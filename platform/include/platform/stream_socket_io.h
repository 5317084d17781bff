#pragma once

#include <cstddef>
#include <cstdint>

// Non-blocking I/O on a connected stream socket that the caller owns, for a
// server that waits on readiness itself instead of through a socket class.
namespace platform {

using SocketHandle = std::intptr_t;

struct SocketIo {
    enum class Status {
        Done,       // `bytes` were moved (at least one)
        WouldBlock, // nothing to read, or no room to send: wait for readiness
        Closed,     // the peer closed (reading) or the connection failed
    };
    Status status;
    std::size_t bytes = 0;
};

// Makes the socket non-blocking and sends small writes at once (no Nagle
// delay: replies answer a request, nothing is gained by waiting to coalesce).
// False when the socket refuses, which makes it unusable for this server.
bool prepareStreamSocket(SocketHandle socket);

SocketIo receiveSome(SocketHandle socket, char* buffer, std::size_t size);
// Never raises a signal on a connection the peer reset.
SocketIo sendSome(SocketHandle socket, const char* data, std::size_t size);
// Ends our direction only: the peer reads what was sent, then end of stream.
void shutdownSending(SocketHandle socket);
void closeSocket(SocketHandle socket);

} // namespace platform
