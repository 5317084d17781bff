#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with warnings as
# errors, and runs every test: the plain build, the
# Debian package made from it (installed, tried and removed again), the same
# suite under AddressSanitizer and UndefinedBehaviorSanitizer, and a short run
# of every fuzz target over its seed corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${JOBS:-$(nproc)}"

scripts/install-deps.sh --test

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_WERROR=ON
# First, so that a badly formatted file fails the run in seconds, not after the builds.
cmake --build build --target format-check
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" 2>&1 | tee build/ctest.log

# On its own, after the suite: it installs the package on this machine and
# runs the service as a user it creates, which nothing else may see midway.
# A failure here is reported at the end; the other suites still run.
echo "== the Debian package, from the build above"
package_status=0
# It needs root; a developer's account gets there through sudo, as for the
# packages above.
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
"${as_root[@]}" scripts/check-package.sh --build-dir build || package_status=$?

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVREL_SANITIZE=ON -DTAVREL_BENCH=OFF \
    -DTAVREL_WERROR=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== fuzz targets, ${FUZZ_SECONDS:-20} s each"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_FUZZ=ON \
    -DTAVREL_TESTS=OFF -DTAVREL_BENCH=OFF -DTAVREL_WERROR=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
# Only the fuzz targets and the libraries they link: the programs were built
# and tested above, and their replay runs in both suites.
cmake --build build-fuzz -j "$jobs" --target fuzz_targets
for corpus in fuzz/*/corpus; do
    name="$(basename "$(dirname "$corpus")")"
    work="$(mktemp -d)"
    cp -r "$corpus/." "$work/"
    echo "-- $name"
    # New inputs go to the copy (the first folder); the saved crashes are read too.
    "build-fuzz/bin/fuzz_$name" -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=0 \
        "$work" "fuzz/$name/regressions" 2>&1 | tail -n 2
    rm -rf "$work"
done

# Repeat the suite's verdict last, where CI reads it.
echo "== summary"
grep -E 'tests passed|tests failed' build/ctest.log | tail -n 1
if ((package_status)); then
    echo "The Debian package checks failed (see \"== the Debian package\" above)."
    exit 1
fi
