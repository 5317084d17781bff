// A service is named on the command line and carries its figures to the
// output, so its connection and its samples travel together.
#pragma once

#include "connection.h"
#include "measure.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ws_bench {

// One service under measurement and what was measured of it.
struct Target {
    std::string label;
    std::uint16_t port = 0;
    long pid = 0; // 0: no process to read the memory figures from
    Connection first;
    FrameSizes statusFrames{};
    FrameSizes readFrames{};
    std::optional<long> rssBefore;
    std::optional<long> rssAfter;
    std::vector<double> status; // round trips, µs
    std::vector<double> read;
    std::size_t cps1Commands = 0;
    double cps1Seconds = 0;
    std::size_t cpsManyCommands = 0;
    double cpsManySeconds = 0;
};

} // namespace ws_bench
