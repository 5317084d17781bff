// The run's phases over every service, in the order main takes them: the
// time-sensitive ones interleave the services round by round, so the
// machine's drift falls on all of them alike.
#pragma once

#include "options.h"
#include "target.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace ws_bench {

// Connects, warms both sides up before the idle baseline so lazily built
// state is counted there, and notes the frames the service sends.
void prepare(Target& target);

// Memory is not time-sensitive: one service after the other.
void measureIdleMemory(Target& target, std::size_t idle);

// Round trips of `command` for every target and, with `floor`, for the same
// bytes over plain TCP, interleaved. Returns the floor's samples.
std::vector<double> interleavedRoundTrips(std::vector<Target>& targets,
                                          std::vector<double> Target::*samples,
                                          std::string_view command,
                                          const std::optional<FrameSizes>& floor,
                                          const Options& options);

void warnIfFramesDiffer(const std::vector<Target>& targets);

// Commands per second from one client, then with every service carrying its
// crowd of clients.
void commandsPerSecond(std::vector<Target>& targets, const Options& options);

} // namespace ws_bench
