#!/usr/bin/env bash
# The article lookup through our pool against a bare Connector/C client, at 1, 8 and 64
# requests in flight, on a throwaway MariaDB on loopback (stopped on exit). Prints queries per
# second, p99 latency and the ratios ours/bare.
#
#   BENCH_SECONDS=5 BENCH_LEVELS=1,8,64 BENCH_THREADS=4 bench/db_lookup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

export FOLIONET_TEST_DB_DIR=build/bench-db
step "Building the benchmark (build/release, target bench_db_lookup)"
cmake --preset release >/dev/null
cmake --build --preset release --target bench_db_lookup -j "$(build_jobs)"

step "Starting a throwaway MariaDB ($FOLIONET_TEST_DB_DIR)"
trap 'scripts/test_db.sh stop' EXIT
scripts/test_db.sh start
eval "$(scripts/test_db.sh env)"

step "Measuring"
build/release/bench/db/bench_db_lookup
