#!/usr/bin/env bash
# Logins against readers (bench/logins_vs_readers.cpp) from the release build, against a
# throwaway MariaDB on loopback (stopped on exit): a cached page's p99 alone and while 20
# logins wait for bcrypt, and their ratio. The server runs on CPU 13, this client on 14, the
# database on 9-12.
#
#   bench/logins_vs_readers.sh
#   LOGINS_ROUNDS=5 LOGINS_SAMPLES=5000 bench/logins_vs_readers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

export FOLIONET_TEST_DB_DIR=build/bench-logins-db
export LOGINS_SERVER_CPUS="${LOGINS_SERVER_CPUS:-13}"
load_cpus="${LOGINS_LOAD_CPUS:-14}"
step "Building the benchmark (build/release with the test support, target bench_logins_vs_readers)"
cmake --preset release -DBUILD_TESTING=ON >/dev/null
taskset -c 0-8 cmake --build --preset release --target folionet bench_logins_vs_readers -j "$(build_jobs)"

step "Starting a throwaway MariaDB ($FOLIONET_TEST_DB_DIR) on CPUs 9-12"
trap 'scripts/test_db.sh stop' EXIT
taskset -c 9-12 scripts/test_db.sh start
eval "$(scripts/test_db.sh env)"

step "Measuring (server on CPUs $LOGINS_SERVER_CPUS, client on $load_cpus)"
taskset -c "$load_cpus" build/release/bench/bench_logins_vs_readers
