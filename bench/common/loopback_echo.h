// The raw TCP floor under a round trip: a child process that answers every
// request of a fixed size with a reply of a fixed size over loopback TCP, and
// a client that does one write and one read per round trip. tcp_round_trip
// and ws_bench both measure the floor with this code, so their figures are
// the same thing.
#pragma once

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace loopback_echo {

[[noreturn]] inline void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

inline void noDelay(int fd) {
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        fail("setsockopt TCP_NODELAY");
    }
}

// False when the other side closed.
inline bool readAll(int fd, char* buffer, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n <= 0) {
            return false;
        }
        buffer += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline void writeAll(int fd, const char* buffer, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, buffer, size);
        if (n <= 0) {
            fail("write");
        }
        buffer += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Answers one connection until its client closes it.
inline void serve(int listener, std::size_t requestSize, std::size_t replySize) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
        fail("accept");
    }
    noDelay(fd);
    std::vector<char> request(requestSize);
    const std::vector<char> reply(replySize, 'r');
    while (readAll(fd, request.data(), request.size())) {
        writeAll(fd, reply.data(), reply.size());
    }
    ::close(fd);
}

// A server child and the client's connection to it, with the bytes each
// round trip sends and receives.
struct Echo {
    pid_t server = -1;
    int fd = -1;
    std::vector<char> request;
    std::vector<char> reply;
};

// Forks the server, as a service is another process than its client, and
// connects to it. The child keeps only its listener: a descriptor of the
// parent's left open there would keep the parent's connections from closing.
// `serveConnections(listener)` is the child's whole life; by default, serve().
template <typename Serve>
Echo start(std::size_t requestSize, std::size_t replySize, Serve serveConnections) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("listen on loopback");
    }
    std::fflush(nullptr);
    const pid_t server = ::fork();
    if (server < 0) {
        fail("fork");
    }
    if (server == 0) {
        const auto kept = static_cast<unsigned>(listener);
        if ((kept > 3 && ::close_range(3, kept - 1, 0) != 0) ||
            ::close_range(kept + 1, ~0U, 0) != 0) {
            fail("close_range");
        }
        serveConnections(listener);
        std::_Exit(0);
    }
    ::close(listener);

    Echo echo;
    echo.server = server;
    echo.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (echo.fd < 0 ||
        ::connect(echo.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("connect");
    }
    noDelay(echo.fd);
    echo.request.assign(requestSize, 'q');
    echo.reply.resize(replySize);
    return echo;
}

inline Echo start(std::size_t requestSize, std::size_t replySize) {
    return start(requestSize, replySize,
                 [=](int listener) { serve(listener, requestSize, replySize); });
}

// One write and one read; false when the server closed early.
inline bool roundTrip(Echo& echo) {
    writeAll(echo.fd, echo.request.data(), echo.request.size());
    return readAll(echo.fd, echo.reply.data(), echo.reply.size());
}

// Closing the connection ends the server.
inline void stop(Echo& echo) {
    ::close(echo.fd);
    echo.fd = -1;
    ::waitpid(echo.server, nullptr, 0);
    echo.server = -1;
}

} // namespace loopback_echo
