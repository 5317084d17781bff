// Drives WebSocket card services as run.mjs's Node.js client does, step for
// step, from a client whose own cost is close to tcp_round_trip's: one read
// and one write per round trip, so the figures show the services, not the
// client. Plain blocking sockets for one client, poll() for many.
//
//   ws_bench --target LABEL:PORT[:PID] [--target …] [--floor] [--rounds 10]
//            [--requests 2000] [--warmup 20000] [--clients 100] [--idle 1000]
//            [--throughput 2000]
//   ws_bench --port P [--pid PID] [--label server] [options as above]
//
// Each service listens on 127.0.0.1:PORT; PID is its process, whose VmRSS
// gives the memory figures (null without it). --floor measures the raw TCP
// floor too (common/loopback_echo.h, as tcp_round_trip does) with the first
// service's frame sizes. The machine's speed drifts from second to second, so
// the round trips and the commands per second are measured in rounds that
// interleave the services (and the floor), each round in a rotated order; the
// idle memory is measured one service after the other.
//
// Prints {"targets":{"LABEL":{run.mjs's result object},…},"floor":{"status":
// {"medianUs","p99Us"},"read":{…}}} on standard output, "floor" only with
// --floor; with one service and no --floor, that service's object alone.
#include "options.h"
#include "phases.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <signal.h>
#include <sys/resource.h>
#include <vector>

namespace ws_bench {
namespace {

// Every idle connection plus the driver's own need a descriptor.
void raiseDescriptorLimit(std::size_t needed) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        failWith("%zu file descriptors are needed, the limit is %llu", needed,
                 static_cast<unsigned long long>(limit.rlim_cur));
    }
}

void printOptional(const char* name, std::optional<double> value, int digits) {
    if (value) {
        std::printf("\"%s\":%.*f,", name, digits, *value);
    } else {
        std::printf("\"%s\":null,", name);
    }
}

void printFrames(const char* name, const FrameSizes& frames) {
    std::printf("\"%s\":{\"request\":%zu,\"reply\":%zu},", name, frames.request, frames.reply);
}

// run.mjs's result object for one service.
void printTarget(const Target& target, const Options& options) {
    const Spread status = spread(target.status);
    const Spread read = spread(target.read);
    std::printf("{");
    printOptional("rssBeforeKiB", target.rssBefore, 0);
    printOptional("rssAfterKiB", target.rssAfter, 0);
    printOptional(
        "perIdleKiB",
        target.rssBefore && target.rssAfter
            ? std::optional<double>(static_cast<double>(*target.rssAfter - *target.rssBefore) /
                                    static_cast<double>(options.idle))
            : std::nullopt,
        3);
    printFrames("statusFrames", target.statusFrames);
    printFrames("readFrames", target.readFrames);
    std::printf("\"statusMedianUs\":%.1f,\"statusP99Us\":%.1f,", status.medianUs, status.p99Us);
    std::printf("\"readMedianUs\":%.1f,\"readP99Us\":%.1f,", read.medianUs, read.p99Us);
    std::printf("\"cps1\":%.1f,\"cpsMany\":%.1f}",
                static_cast<double>(target.cps1Commands) / target.cps1Seconds,
                static_cast<double>(target.cpsManyCommands) / target.cpsManySeconds);
}

void printSpread(const char* name, const std::vector<double>& micros) {
    const Spread s = spread(micros);
    std::printf("\"%s\":{\"medianUs\":%.1f,\"p99Us\":%.1f}", name, s.medianUs, s.p99Us);
}

} // namespace
} // namespace ws_bench

int main(int argc, char** argv) {
    using namespace ws_bench;
    Options options = parseOptions(argc, argv);
    std::vector<Target>& targets = options.targets;
    const std::size_t crowd = options.clients - 1;
    raiseDescriptorLimit(std::max(options.idle, crowd * targets.size()) + targets.size() + 16);
    // A server that goes away shows as a failed write, not as a signal.
    ::signal(SIGPIPE, SIG_IGN);

    for (Target& target : targets) {
        prepare(target);
    }
    // Services that answer with different bytes are not doing the same work.
    warnIfFramesDiffer(targets);
    for (Target& target : targets) {
        measureIdleMemory(target, options.idle);
    }

    // The floor carries the first service's bytes.
    const auto floorOf = [&](FrameSizes Target::*frames) {
        return options.floor ? std::optional<FrameSizes>(targets.front().*frames) : std::nullopt;
    };
    const std::vector<double> floorStatus = interleavedRoundTrips(
        targets, &Target::status, "status", floorOf(&Target::statusFrames), options);
    const std::vector<double> floorRead = interleavedRoundTrips(
        targets, &Target::read, "ReadCdr", floorOf(&Target::readFrames), options);

    commandsPerSecond(targets, options);

    if (targets.size() == 1 && !options.floor) {
        printTarget(targets.front(), options);
        std::printf("\n");
        return 0;
    }
    std::printf("{\"targets\":{");
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::printf("%s\"%s\":", i == 0 ? "" : ",", targets[i].label.c_str());
        printTarget(targets[i], options);
    }
    std::printf("}");
    if (options.floor) {
        std::printf(",\"floor\":{");
        printSpread("status", floorStatus);
        std::printf(",");
        printSpread("read", floorRead);
        std::printf("}");
    }
    std::printf("}\n");
    return 0;
}
