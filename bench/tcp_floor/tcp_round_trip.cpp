// One request and one reply of the given sizes over loopback TCP, repeated:
// what a round trip costs with no protocol and no work at all. The server is
// a child process, as a service is another process than its client; the code
// on both sides is common/loopback_echo.h, which ws_bench --floor runs too.
//
//   tcp_round_trip [--request BYTES] [--reply BYTES] [--warmup N] [--count N]
//
// Prints {"medianUs":…,"p99Us":…} on standard output.
#include "loopback_echo.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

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

    loopback_echo::Echo echo = loopback_echo::start(requestSize, replySize);
    std::vector<double> micros;
    micros.reserve(count);
    for (std::size_t i = 0; i < warmup + count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!loopback_echo::roundTrip(echo)) {
            std::fprintf(stderr, "the server closed early\n");
            return 1;
        }
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        if (i >= warmup) {
            micros.push_back(took.count());
        }
    }
    loopback_echo::stop(echo);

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
