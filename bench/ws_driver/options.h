// The command line, checked whole before anything connects: a mistake in it
// costs exit status 2 and no half-finished run.
#pragma once

#include "target.h"

#include <cstddef>
#include <vector>

namespace ws_bench {

struct Options {
    std::vector<Target> targets;
    bool floor = false;
    std::size_t requests = 2000;
    std::size_t warmup = 20000;
    std::size_t clients = 100;
    std::size_t idle = 1000;
    std::size_t throughput = 2000;
    std::size_t rounds = 10;
};

Options parseOptions(int argc, char** argv);

} // namespace ws_bench
