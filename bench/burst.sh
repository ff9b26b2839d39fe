#!/usr/bin/env bash
# The burst benchmark (bench/burst.cpp) from the release build: /fast's p99 alone and while
# 300 requests wait on a 2-slot pool, their ratio, and the thread count through the burst.
#
#   bench/burst.sh
#   BURST_REQUESTS=300 BURST_HOLD_MS=100 bench/burst.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release -DBUILD_TESTING=ON >/dev/null
cmake --build --preset release --target bench_burst
exec build/release/bench/bench_burst
