// The measurements on one service's connections, each as run.mjs takes it, so
// the figures of the two drivers mean the same; and the round-robin that
// spreads them over the run's rounds.
#pragma once

#include "connection.h"
#include "loopback_echo.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ws_bench {

struct Spread {
    double medianUs;
    double p99Us;
};

// The same percentile rule as run.mjs's and tcp_round_trip's.
Spread spread(std::vector<double> micros);

// Appends the time of each of `count` round trips to `micros`.
void roundTrips(Connection& c, std::string_view command, std::size_t count,
                std::vector<double>& micros);

void warmUp(Connection& c, std::string_view command, std::size_t count);

// The same bytes over plain loopback TCP, as tcp_round_trip measures them.
void floorRoundTrips(loopback_echo::Echo& echo, std::size_t count, std::vector<double>& micros);

// Seconds `count` commands take when the sender issues the next one only
// once every client has the reply.
double commandSeconds(const std::vector<Connection*>& clients, std::string_view command,
                      std::size_t count);

// The machine's speed drifts by tens of percent from one second to the next,
// so the units being compared share every stretch of time: `count` steps each
// are split as evenly as they go over `rounds` rounds, and in round r the
// units take turns from unit r mod n on, so none always runs first or always
// right after the same neighbour. `share(unit, steps)` does one unit's turn.
template <typename Share>
void interleave(std::size_t units, std::size_t count, std::size_t rounds, Share share) {
    for (std::size_t round = 0; round < rounds; ++round) {
        const std::size_t steps = count / rounds + (round < count % rounds ? 1 : 0);
        for (std::size_t turn = 0; turn < units; ++turn) {
            share((round + turn) % units, steps);
        }
    }
}

struct FrameSizes {
    std::size_t request;
    std::size_t reply;

    bool operator==(const FrameSizes&) const = default;
};

// The bytes on the wire, as run.mjs's frameSizes counts them.
FrameSizes frameSizes(std::string_view command, const std::string& reply);

// VmRSS of the service in KiB; nullopt without a process to look at.
std::optional<long> rssKiB(long pid);

} // namespace ws_bench
