#!/usr/bin/env bash
# Faults of the database under load (bench/faults.cpp) from the release build: a MariaDB of its
# own stopped and started, killed and started, frozen and locked while the server binary serves
# cached and uncached pages; then log mail to an SMTP server that never answers, and the log
# file on a 1 MiB tmpfs that fills up (mounted here, as root, and removed on exit). MariaDB runs
# on CPUs 9-10, the server on 11-12, the load on 13-14.
#
#   bench/faults.sh
#   FAULTS_HOLD_SECONDS=20 FAULTS_PARTS="faults" bench/faults.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

export FAULTS_DB_CPUS="${FAULTS_DB_CPUS:-9,10}"
export FAULTS_SERVER_CPUS="${FAULTS_SERVER_CPUS:-11,12}"
load_cpus="${FAULTS_LOAD_CPUS:-13,14}"
step "Building the benchmark (build/release with the test support, targets folionet bench_faults)"
ensure_packages "${DB_PACKAGES[@]}"
cmake --preset release -DBUILD_TESTING=ON >/dev/null
taskset -c 0-8 cmake --build --preset release --target folionet bench_faults -j "$(build_jobs)"

bench_scratch faults
mounted=
cleanup() {
  # Lazily when busy (a server left running): the mount goes once its files are closed.
  if [ -n "$mounted" ]; then as_root umount "$mounted" || as_root umount -l "$mounted" || true; fi
  bench_cleanup
}
trap cleanup EXIT
if [ -z "${FAULTS_LOG_DIR+set}" ]; then
  step "Mounting a 1 MiB tmpfs for the log files ($TMP/logs)"
  mkdir "$TMP/logs"
  as_root mount -t tmpfs -o size=1m,mode=0777 folionet-faults "$TMP/logs"
  mounted="$TMP/logs"
  export FAULTS_LOG_DIR="$TMP/logs"
fi

step "Measuring (MariaDB on CPUs $FAULTS_DB_CPUS, server on $FAULTS_SERVER_CPUS, load on $load_cpus)"
taskset -c "$load_cpus" build/release/bench/bench_faults
