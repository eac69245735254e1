#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: the plain build, then a
# build with AddressSanitizer and UndefinedBehaviorSanitizer, then a short
# fuzz run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs="$(nproc)"
bash scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs" --timeout 900)

bash scripts/build.sh build-asan -DKESTROVA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_BUILD_BENCH=OFF
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The window tests drive WebKit, whose own processes are not built with the
# sanitizers; they run in the plain build only.
(cd build-asan && ctest --output-on-failure -j"$jobs" --timeout 900 -LE window)

# A fixed number of inputs per target from a fixed seed: under a minute in all.
bash scripts/fuzz.sh
