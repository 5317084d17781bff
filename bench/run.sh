#!/usr/bin/env bash
# Benchmarks Tavrel against the Node.js peer and the raw TCP floor, and prints
# the tables for RESULTS.md. Both services run at once and ws_bench measures
# them and the floor in interleaved rounds, so the machine's drift from second
# to second falls on all of them alike.
#   bench/run.sh [options of run.mjs]     TAVREL_BIN overrides build/bin/Tavrel
#   --driver node measures from Node.js instead of the C++ ws_bench (the default),
#                 one service after the other
# On a shared machine, where the scheduler moves the processes between CPUs,
# `taskset -c 1 bench/run.sh` keeps client, services and floor on one CPU and
# the ratios steadier from run to run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [[ ! -d "$here/node_modules/ws" ]]; then
    echo "bench/node_modules is missing: run \`npm ci\` in $here" >&2
    exit 1
fi
# 1,000 idle connections plus the driver's own sockets.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || ulimit -n 4096 || true
export TAVREL_BIN="${TAVREL_BIN:-$here/../build/bin/Tavrel}"
exec node "$here/run.mjs" "$@"
