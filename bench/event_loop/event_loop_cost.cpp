// What waiting for the next request costs a server, by the way it waits. The
// raw TCP floor blocks in a read of its one connection; the card service waits
// in Qt's event loop, which hands every descriptor it watches to ppoll at
// every wait. This serves the floor's bytes in four ways, each watching as
// many idle descriptors beside the connection as the service does, and
// measures them in interleaved rounds:
//
//   blocking  read, write (the floor: nothing else is watched)
//   ppoll     ppoll over the connection and the idle descriptors, read, write
//   epoll     epoll_wait on a set holding all of them, read, write
//   qt        Qt's event loop as the service runs it (a QGuiApplication on the
//             offscreen platform), a QSocketNotifier per descriptor, read, write
//
//   event_loop_cost [--request BYTES] [--reply BYTES] [--idle N]
//                   [--warmup N] [--count N] [--rounds N]
//
// --idle counts Qt's own wake-up descriptor, which its loop always watches.
#include "loopback_echo.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <vector>

namespace {

using loopback_echo::fail;

struct Options {
    std::size_t requestSize = 12;
    std::size_t replySize = 64;
    // The service watches its connection, two listeners, the local socket of
    // --settings and --quit, the signal pipe, the log's watch and Qt's own
    // wake-up descriptor.
    std::size_t idle = 6;
    std::size_t warmup = 2000;
    std::size_t count = 2000;
    std::size_t rounds = 10;
};

std::size_t number(const char* name, const char* text, std::size_t most) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0 || static_cast<unsigned long>(value) > most) {
        std::fprintf(stderr, "%s takes a number from 0 to %zu\n", name, most);
        std::exit(2);
    }
    return static_cast<std::size_t>(value);
}

Options parse(int argc, char** argv) {
    Options options;
    const std::array<std::pair<const char*, std::size_t*>, 6> known{{
        {"--request", &options.requestSize},
        {"--reply", &options.replySize},
        {"--idle", &options.idle},
        {"--warmup", &options.warmup},
        {"--count", &options.count},
        {"--rounds", &options.rounds},
    }};
    for (int i = 1; i < argc; i += 2) {
        const auto it = std::find_if(known.begin(), known.end(), [&](const auto& option) {
            return std::strcmp(option.first, argv[i]) == 0;
        });
        if (it == known.end() || i + 1 == argc) {
            std::fprintf(stderr, "usage: event_loop_cost [--request BYTES] [--reply BYTES] "
                                 "[--idle N] [--warmup N] [--count N] [--rounds N]\n");
            std::exit(2);
        }
        *it->second = number(it->first, argv[i + 1], 1 << 20);
    }
    if (options.requestSize == 0 || options.replySize == 0 || options.count == 0 ||
        options.rounds == 0 || options.idle > 64) {
        std::fprintf(stderr, "sizes, --count and --rounds start at 1; --idle ends at 64\n");
        std::exit(2);
    }
    return options;
}

// Listening sockets nobody connects to: descriptors that are watched and
// never ready, as most of the service's are.
std::vector<int> idleDescriptors(std::size_t count) {
    std::vector<int> descriptors;
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 1) != 0) {
            fail("an idle listener");
        }
        descriptors.push_back(fd);
    }
    return descriptors;
}

int acceptOne(int listener) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
        fail("accept");
    }
    loopback_echo::noDelay(fd);
    return fd;
}

// Reads one request and writes its reply; false when the client closed.
bool answer(int fd, std::vector<char>& request, const std::vector<char>& reply) {
    if (!loopback_echo::readAll(fd, request.data(), request.size())) {
        return false;
    }
    loopback_echo::writeAll(fd, reply.data(), reply.size());
    return true;
}

void serveWithPpoll(int listener, const Options& options) {
    const int fd = acceptOne(listener);
    std::vector<pollfd> watched{{fd, POLLIN, 0}};
    for (const int idle : idleDescriptors(options.idle)) {
        watched.push_back({idle, POLLIN, 0});
    }
    std::vector<char> request(options.requestSize);
    const std::vector<char> reply(options.replySize, 'r');
    while (true) {
        if (::ppoll(watched.data(), watched.size(), nullptr, nullptr) < 0) {
            fail("ppoll");
        }
        if (watched[0].revents != 0 && !answer(fd, request, reply)) {
            return;
        }
    }
}

void serveWithEpoll(int listener, const Options& options) {
    const int fd = acceptOne(listener);
    const int set = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<int> all = idleDescriptors(options.idle);
    all.push_back(fd);
    for (const int watched : all) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = watched;
        if (set < 0 || ::epoll_ctl(set, EPOLL_CTL_ADD, watched, &event) != 0) {
            fail("epoll");
        }
    }
    std::vector<char> request(options.requestSize);
    const std::vector<char> reply(options.replySize, 'r');
    std::array<epoll_event, 8> ready{};
    while (true) {
        const int n = ::epoll_wait(set, ready.data(), static_cast<int>(ready.size()), -1);
        if (n < 0) {
            fail("epoll_wait");
        }
        for (int i = 0; i < n; ++i) {
            if (ready[static_cast<std::size_t>(i)].data.fd == fd && !answer(fd, request, reply)) {
                return;
            }
        }
    }
}

void serveWithQt(int listener, const Options& options) {
    const int fd = acceptOne(listener);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "event_loop_cost";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    std::vector<std::unique_ptr<QSocketNotifier>> idle;
    for (const int descriptor : idleDescriptors(options.idle > 0 ? options.idle - 1 : 0)) {
        idle.push_back(std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read));
    }
    std::vector<char> request(options.requestSize);
    const std::vector<char> reply(options.replySize, 'r');
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        if (!answer(fd, request, reply)) {
            notifier.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    QGuiApplication::exec();
}

struct Way {
    const char* name;
    std::function<void(int listener, const Options&)> serve;
    std::vector<double> micros{};
};

void measure(Way& way, const Options& options) {
    loopback_echo::Echo echo =
        loopback_echo::start(options.requestSize, options.replySize,
                             [&](int listener) { way.serve(listener, options); });
    for (std::size_t i = 0; i < options.warmup + options.count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!loopback_echo::roundTrip(echo)) {
            std::fprintf(stderr, "the %s server closed early\n", way.name);
            std::exit(1);
        }
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        if (i >= options.warmup) {
            way.micros.push_back(took.count());
        }
    }
    loopback_echo::stop(echo);
}

// The same percentile rule as tcp_round_trip and the WebSocket drivers.
double percentile(std::vector<double>& sorted, double p) {
    const auto rank = static_cast<std::size_t>(p * static_cast<double>(sorted.size()) + 0.999999);
    return sorted[std::min(sorted.size() - 1, rank > 0 ? rank - 1 : 0)];
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    std::vector<Way> ways;
    ways.push_back({"blocking", [](int listener, const Options& o) {
                        loopback_echo::serve(listener, o.requestSize, o.replySize);
                    }});
    ways.push_back({"ppoll", serveWithPpoll});
    ways.push_back({"epoll", serveWithEpoll});
    ways.push_back({"qt", serveWithQt});

    for (std::size_t round = 0; round < options.rounds; ++round) {
        for (Way& way : ways) {
            measure(way, options);
        }
    }

    std::printf("%zu-byte requests, %zu-byte replies, %zu idle descriptors, %zu rounds of %zu\n",
                options.requestSize, options.replySize, options.idle, options.rounds,
                options.count);
    std::printf("%-10s %12s %10s %12s\n", "wait", "median (µs)", "p99 (µs)", "- blocking");
    double floor = 0;
    for (Way& way : ways) {
        std::sort(way.micros.begin(), way.micros.end());
        const double median = percentile(way.micros, 0.5);
        if (floor == 0) {
            floor = median;
        }
        std::printf("%-10s %12.1f %10.1f %+12.1f\n", way.name, median, percentile(way.micros, 0.99),
                    median - floor);
    }
    return 0;
}
