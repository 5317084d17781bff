#include "platform/stream_socket_io.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

int fd(SocketHandle socket) {
    return static_cast<int>(socket);
}

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

bool prepareStreamSocket(SocketHandle socket) {
    const int flags = ::fcntl(fd(socket), F_GETFL);
    if (flags < 0)
        return false;
    if (!(flags & O_NONBLOCK) && ::fcntl(fd(socket), F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    const int on = 1;
    // Not every stream socket is TCP; only the non-blocking mode is required.
    (void)::setsockopt(fd(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

SocketIo receiveSome(SocketHandle socket, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd(socket), buffer, size, 0);
        if (n > 0)
            return {SocketIo::Status::Done, std::size_t(n)};
        if (n == 0)
            return {SocketIo::Status::Closed};
        if (errno == EINTR)
            continue;
        return {wouldBlock(errno) ? SocketIo::Status::WouldBlock : SocketIo::Status::Closed};
    }
}

SocketIo sendSome(SocketHandle socket, const char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::send(fd(socket), data, size, MSG_NOSIGNAL);
        if (n > 0)
            return {SocketIo::Status::Done, std::size_t(n)};
        if (n == 0)
            return {SocketIo::Status::WouldBlock};
        if (errno == EINTR)
            continue;
        return {wouldBlock(errno) ? SocketIo::Status::WouldBlock : SocketIo::Status::Closed};
    }
}

void shutdownSending(SocketHandle socket) {
    (void)::shutdown(fd(socket), SHUT_WR);
}

void closeSocket(SocketHandle socket) {
    // Not retried on EINTR: on Linux the descriptor is gone either way, and
    // a retry could close one just handed to another thread.
    (void)::close(fd(socket));
}

} // namespace platform
