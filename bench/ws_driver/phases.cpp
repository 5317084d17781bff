/*
 * Runs the benchmark's phases against each target. The later phases send on target.first, which
 * prepare opens and checks; the memory phase opens and closes idle clients around two RSS
 * readings, and the latency and throughput phases interleave the targets, and optionally the
 * loopback echo floor, round by round, so each takes turns in the same stretches of time.
 */
#include "phases.h"

#include "handshake.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

namespace ws_bench {

void prepare(Target& target) {
    target.first = openOne(target.port);
    warmUp(target.first, "status", 50);
    // The frame sizes come from the last warm-up reply to each command.
    target.statusFrames = frameSizes("status", target.first.last);
    warmUp(target.first, "ReadCdr", 50);
    // A misconfigured reader would answer "no card" and make the figures meaningless.
    if (!target.first.last.starts_with("{\"code\":\"2\"")) {
        failWith("%s: ReadCdr answered %s", target.label.c_str(), target.first.last.c_str());
    }
    target.readFrames = frameSizes("ReadCdr", target.first.last);
}

void measureIdleMemory(Target& target, std::size_t idle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    target.rssBefore = rssKiB(target.pid);
    std::vector<Connection> idlers = openMany(target.port, idle);
    // Prove every idle connection is fully accepted before reading the RSS.
    std::vector<Connection*> watchers = pointers(idlers);
    // target.first sends the status and is watched too, since it gets the reply as well.
    watchers.insert(watchers.begin(), &target.first);
    for (Connection* c : watchers) {
        // Each watched connection waits for one reply more than it has now.
        c->want = c->replies + 1;
    }
    sendText(target.first, "status");
    awaitReplies(watchers, "status to idle clients");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    target.rssAfter = rssKiB(target.pid);
    // The connection on target.first stays open; only the idlers are closed.
    closeMany(pointers(idlers));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

std::vector<double> interleavedRoundTrips(std::vector<Target>& targets,
                                          std::vector<double> Target::*samples,
                                          std::string_view command,
                                          const std::optional<FrameSizes>& floor,
                                          const Options& options) {
    std::optional<loopback_echo::Echo> echo;
    if (floor) {
        // The echo server exchanges messages of the same request and reply sizes as the service's
        // frames.
        echo = loopback_echo::start(floor->request, floor->reply);
    }
    std::vector<double> floorSamples;
    for (Target& target : targets) {
        // Every target warms up on this command before any timing starts.
        warmUp(target.first, command, options.warmup);
        (target.*samples).reserve(options.requests);
    }
    if (echo) {
        floorRoundTrips(*echo, options.warmup, floorSamples);
        // The floor's warm-up samples are dropped before the measured rounds.
        floorSamples.clear();
        floorSamples.reserve(options.requests);
    }
    // The echo, if present, is the last unit, numbered targets.size().
    const std::size_t units = targets.size() + (echo ? 1 : 0);
    interleave(units, options.requests, options.rounds, [&](std::size_t unit, std::size_t steps) {
        if (unit < targets.size()) {
            roundTrips(targets[unit].first, command, steps, targets[unit].*samples);
        } else {
            floorRoundTrips(*echo, steps, floorSamples);
        }
    });
    if (echo) {
        loopback_echo::stop(*echo);
    }
    return floorSamples;
}

void warnIfFramesDiffer(const std::vector<Target>& targets) {
    // The first target is the reference; comparing it with itself never warns.
    const Target& reference = targets.front();
    for (const Target& other : targets) {
        for (const auto& [name, frames] : {std::pair{"status", &Target::statusFrames},
                                           std::pair{"ReadCdr", &Target::readFrames}}) {
            const FrameSizes& a = reference.*frames;
            const FrameSizes& b = other.*frames;
            if (a != b) {
                std::fprintf(stderr,
                             "warning: %s frames differ: %s sends %zu and gets %zu bytes, "
                             "%s sends %zu and gets %zu\n",
                             name, reference.label.c_str(), a.request, a.reply, other.label.c_str(),
                             b.request, b.reply);
            }
        }
    }
}

void commandsPerSecond(std::vector<Target>& targets, const Options& options) {
    // target.first counts as one of the clients, so the crowd is one fewer.
    const std::size_t crowd = options.clients - 1;
    interleave(targets.size(), options.throughput, options.rounds,
               [&](std::size_t unit, std::size_t steps) {
                   Target& target = targets[unit];
                   // Seconds and commands add up over the rounds, giving commands per second
                   // overall.
                   target.cps1Seconds += commandSeconds({&target.first}, "status", steps);
                   target.cps1Commands += steps;
               });
    // Every service carries its crowd through all the rounds, as each would alone.
    std::vector<std::vector<Connection>> crowds;
    std::vector<std::vector<Connection*>> everyone;
    crowds.reserve(targets.size());
    for (Target& target : targets) {
        crowds.push_back(openMany(target.port, crowd));
        everyone.push_back(pointers(crowds.back()));
        everyone.back().insert(everyone.back().begin(), &target.first);
    }
    // The many-client phase takes a quarter of the throughput count, at least 100: 2000 gives 500
    // commands.
    interleave(targets.size(), std::max<std::size_t>(100, options.throughput / 4), options.rounds,
               [&](std::size_t unit, std::size_t steps) {
                   Target& target = targets[unit];
                   target.cpsManySeconds += commandSeconds(everyone[unit], "status", steps);
                   target.cpsManyCommands += steps;
               });
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // Each target's crowd is closed first, then its own connection.
        closeMany(pointers(crowds[i]));
        closeMany({&targets[i].first});
    }
}

} // namespace ws_bench
