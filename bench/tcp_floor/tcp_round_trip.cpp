// One request and one reply of the given sizes over loopback TCP, repeated:
// what a round trip costs with no protocol and no work at all. The server is
// a child process, as a service is another process than its client.
//
//   tcp_round_trip [--request BYTES] [--reply BYTES] [--warmup N] [--count N]
//
// Prints {"medianUs":…,"p99Us":…} on standard output.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

void noDelay(int fd) {
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        fail("setsockopt TCP_NODELAY");
    }
}

// False when the other side closed.
bool readAll(int fd, char* buffer, std::size_t size) {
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

void writeAll(int fd, const char* buffer, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, buffer, size);
        if (n <= 0) {
            fail("write");
        }
        buffer += n;
        size -= static_cast<std::size_t>(n);
    }
}

void serve(int listener, std::size_t requestSize, std::size_t replySize) {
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

std::size_t argument(int argc, char** argv, const char* name, std::size_t fallback) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], name) == 0) {
            const long value = std::strtol(argv[i + 1], nullptr, 10);
            if (value <= 0 || value > 1 << 20) {
                std::fprintf(stderr, "%s takes a number from 1 to 1048576\n", name);
                std::exit(2);
            }
            return static_cast<std::size_t>(value);
        }
    }
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t requestSize = argument(argc, argv, "--request", 12);
    const std::size_t replySize = argument(argc, argv, "--reply", 64);
    const std::size_t warmup = argument(argc, argv, "--warmup", 200);
    const std::size_t count = argument(argc, argv, "--count", 2000);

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
    const pid_t server = ::fork();
    if (server < 0) {
        fail("fork");
    }
    if (server == 0) {
        serve(listener, requestSize, replySize);
        std::_Exit(0);
    }
    ::close(listener);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("connect");
    }
    noDelay(fd);
    const std::vector<char> request(requestSize, 'q');
    std::vector<char> reply(replySize);
    std::vector<double> micros;
    micros.reserve(count);
    for (std::size_t i = 0; i < warmup + count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        writeAll(fd, request.data(), request.size());
        if (!readAll(fd, reply.data(), reply.size())) {
            std::fprintf(stderr, "the server closed early\n");
            return 1;
        }
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        if (i >= warmup) {
            micros.push_back(took.count());
        }
    }
    ::close(fd);
    ::waitpid(server, nullptr, 0);

    std::sort(micros.begin(), micros.end());
    // The same percentile rule as the WebSocket client's (run.mjs).
    const auto at = [&](double p) {
        const auto rank =
            static_cast<std::size_t>(p * static_cast<double>(micros.size()) + 0.999999);
        return micros[std::min(micros.size() - 1, rank > 0 ? rank - 1 : 0)];
    };
    std::printf("{\"medianUs\":%.1f,\"p99Us\":%.1f}\n", at(0.5), at(0.99));
    return 0;
}
