#!/usr/bin/env bash
# The locked-table benchmark (bench/locked_table.cpp) from the release build, against a
# throwaway MariaDB on loopback (stopped on exit): /livez's and a static file's p99 alone and
# while 200 article requests wait on LOCK TABLES article WRITE, their ratios and the thread
# count through it.
#
#   bench/locked_table.sh
#   LOCKED_REQUESTS=200 LOCKED_PROBES=500 bench/locked_table.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

export FOLIONET_TEST_DB_DIR=build/bench-db
step "Building the benchmark (build/release with the test support, target bench_locked_table)"
cmake --preset release -DBUILD_TESTING=ON >/dev/null
cmake --build --preset release --target bench_locked_table -j "$(build_jobs)"

step "Starting a throwaway MariaDB ($FOLIONET_TEST_DB_DIR)"
trap 'scripts/test_db.sh stop' EXIT
scripts/test_db.sh start
eval "$(scripts/test_db.sh env)"

step "Measuring"
build/release/bench/bench_locked_table
