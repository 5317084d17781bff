/*
 * Takes the figures the driver reports: per-round-trip latencies on a WebSocket connection and on
 * the loopback echo, wall time for commands whose reply every client must see, the wire size of a
 * request and its reply, and a process's resident memory read from /proc. Latencies are in
 * microseconds, from just before the send until the reply is taken.
 */
#include "measure.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace ws_bench {

Spread spread(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double p) {
        const auto rank =
            static_cast<std::size_t>(p * static_cast<double>(micros.size()) + 0.999999);
        return micros[std::min(micros.size() - 1, rank > 0 ? rank - 1 : 0)];
    };
    return {at(0.5), at(0.99)};
}

void roundTrips(Connection& c, std::string_view command, std::size_t count,
                std::vector<double>& micros) {
    const std::string what = std::string(command) + " round trip";
    for (std::size_t i = 0; i < count; ++i) {
        const auto start = Clock::now();
        sendText(c, command);
        // The wait ends at one reply past the current count, so the reply to this send ends the
        // timing, not an earlier one.
        awaitReply(c, c.replies + 1, what.c_str());
        const std::chrono::duration<double, std::micro> took = Clock::now() - start;
        micros.push_back(took.count());
    }
}

void warmUp(Connection& c, std::string_view command, std::size_t count) {
    std::vector<double> ignored;
    // The same path as the measured one, with the times thrown away.
    roundTrips(c, command, count, ignored);
}

void floorRoundTrips(loopback_echo::Echo& echo, std::size_t count, std::vector<double>& micros) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!loopback_echo::roundTrip(echo)) {
            failWith("floor: the echo server closed early");
        }
        const std::chrono::duration<double, std::micro> took = Clock::now() - start;
        micros.push_back(took.count());
    }
}

double commandSeconds(const std::vector<Connection*>& clients, std::string_view command,
                      std::size_t count) {
    const std::string what =
        std::string(command) + " to " + std::to_string(clients.size()) + " clients";
    // Each client's count before the first command, so each iteration's target is relative to
    // where that client started.
    std::vector<std::size_t> base;
    for (const Connection* c : clients) {
        base.push_back(c->replies);
    }
    const auto start = Clock::now();
    for (std::size_t i = 1; i <= count; ++i) {
        // Only the first client sends; every client, the sender included, waits for its i-th new
        // reply before the next command goes out.
        sendText(*clients[0], command);
        for (std::size_t k = 0; k < clients.size(); ++k) {
            clients[k]->want = base[k] + i;
        }
        awaitReplies(clients, what.c_str());
    }
    const std::chrono::duration<double> seconds = Clock::now() - start;
    return seconds.count();
}

FrameSizes frameSizes(std::string_view command, const std::string& reply) {
    FrameHeader request;
    request.masked = true;
    // The request is masked, so its header is 4 bytes longer: "status" makes 2 + 4 + 6 = 12 bytes
    // on the wire.
    request.payloadBytes = command.size();
    FrameHeader answer;
    answer.payloadBytes = reply.size();
    return {request.size() + command.size(), answer.size() + reply.size()};
}

std::optional<long> rssKiB(long pid) {
    // A pid of 0 means no process was given.
    if (pid == 0) {
        return std::nullopt;
    }
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        fail(path.c_str());
    }
    std::array<char, 256> line{};
    long kib = -1;
    while (std::fgets(line.data(), line.size(), file) != nullptr) {
        // Lines are scanned until VmRSS matches; kib stays -1 if none does.
        if (std::sscanf(line.data(), "VmRSS: %ld kB", &kib) == 1) {
            break;
        }
    }
    std::fclose(file);
    if (kib < 0) {
        failWith("%s has no VmRSS line", path.c_str());
    }
    return kib;
}

} // namespace ws_bench
