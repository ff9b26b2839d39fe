#!/usr/bin/env bash
# The slow-body benchmark (bench/slow_bodies.cpp) from the release build, pinned on CPUs 13-14
# (BENCH_CPUS): GET /hello from 127.0.0.2 alone and while 20,000 connections from 127.0.0.1
# trickle their bodies, median and p99 and their ratios.
#
#   bench/slow_bodies.sh
#   BENCH_CPUS=13-14 SLOW_BODIES_CROWD=20000 SLOW_BODIES_RATE=2000 bench/slow_bodies.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release -DBUILD_TESTING=ON >/dev/null
taskset -c 0-8 cmake --build --preset release --target bench_slow_bodies -j4
exec taskset -c "${BENCH_CPUS:-13-14}" build/release/bench/bench_slow_bodies
