#!/usr/bin/env bash
# What one request costs the server, counted rather than timed, so that the figures hold on a
# busy machine: user-space instructions (callgrind) and system calls (perf) per request for
# /livez, two static files and the cached article page, for one build or for two (an A/B, with
# the ratio B/A).
#
#   bench/per_request.sh                          # the release build
#   bench/per_request.sh /tmp/folionet-before     # that build against the release build
#   bench/per_request.sh A B                      # two builds
#   BENCH_CASES="livez 4k.css" bench/per_request.sh
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

CASES=${BENCH_CASES:-"livez 4k.css 14k.css article/kak-rabotayut-indeksy"}
DURATION=${BENCH_DURATION:-6}   # seconds of load in each counted run
CONNECTIONS=${BENCH_CONNECTIONS:-8}
SERVER_CPU=${BENCH_SERVER_CPU:-9}
LOAD_CPUS=${BENCH_LOAD_CPUS:-11-14}

. scripts/lib.sh
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

step "Packages (wrk, valgrind, perf, MariaDB) and the release build"
ensure_packages wrk valgrind linux-perf curl "${DB_PACKAGES[@]}"
perf stat -e raw_syscalls:sys_enter true >/dev/null 2>&1 ||
  die "perf cannot count system calls here (it needs the kernel's tracepoints: run as root)"
cmake --preset release >/dev/null
cmake --build --preset release --target folionet -j "$(build_jobs)" | tail -n 1
RELEASE=$ROOT/build/release/cmd/app/folionet
case $# in
  0) BINS=("$RELEASE") ;;
  1) BINS=("$1" "$RELEASE") ;;
  2) BINS=("$1" "$2") ;;
  *) die "at most two builds" ;;
esac
for b in "${BINS[@]}"; do [ -x "$b" ] || die "not an executable: $b"; done

bench_scratch folionet-per-request
mkdir -p "$TMP/www"
for file in 4k.css:4096 14k.css:14336; do
  name=${file%:*} size=${file#*:}
  head -c "$size" /dev/urandom | base64 -w 76 >"$TMP/www/$name"
  truncate -s "$size" "$TMP/www/$name"
done

step "A throwaway MariaDB with the demo content"
bench_database --innodb-buffer-pool-size=64M
mariadb_sql "$TMP/db" folionet <db/demo.sql

# Starts BIN under WRAPPER... on the server CPU (one serving thread); sets PORT and SERVER.
start() {
  PORT=$(free_port)
  (
    export APP_CONNECTIONS_PER_ADDRESS=65535 APP_PORT=$PORT APP_STATIC_PATH="$TMP/www" \
      APP_TEMPLATES_PATH="$ROOT/templates" CACHE_DEFAULT_EXPIRATION=1h STATIC_VERSION=1 \
      BASIC_AUTH_USER=bench BASIC_AUTH_PASSWORD=bench DB_HOST=127.0.0.1 \
      DB_PORT="$(cat "$TMP/db/port")" DB_USER=folionet_bench DB_PASSWORD="$DB_PASSWORD" \
      DB_NAME=folionet
    exec taskset -c "$SERVER_CPU" "$@" >"$TMP/server.log" 2>&1
  ) &
  SERVER=$!
  PIDS+=("$SERVER")
  local i
  for i in $(seq 600); do
    curl -sf "http://127.0.0.1:$PORT/livez" >/dev/null && return 0
    kill -0 "$SERVER" 2>/dev/null || break
    sleep 0.1
  done
  cat "$TMP/server.log" >&2
  die "the server did not answer /livez"
}
stop() { kill -TERM "$SERVER"; wait "$SERVER" 2>/dev/null || true; }
load() {  # path -> requests answered
  taskset -c "$LOAD_CPUS" wrk -t1 -c"$CONNECTIONS" -d"${DURATION}s" "http://127.0.0.1:$PORT/$1" |
    awk '/requests in/ {print $1}'
}

# Instructions: a run with load less a run without, over the requests answered.
instructions() {  # bin path
  local totals=() reqs=0 seconds out
  for seconds in 0 "$DURATION"; do
    rm -f "$TMP"/cg.out*
    start valgrind --tool=callgrind --callgrind-out-file="$TMP/cg.out" "$1"
    [ "$seconds" = 0 ] || reqs=$(load "$2")
    stop
    out=$(awk '/^(summary|totals):/ {print $2; exit}' "$TMP"/cg.out*)
    totals+=("$out")
  done
  awk -v a="${totals[0]}" -v b="${totals[1]}" -v r="$reqs" 'BEGIN { printf "%.0f", (b - a) / r }'
}

# System calls of all the server's threads while it answers, over the requests answered, and
# the reads among them. Counted by the kernel's tracepoints (perf stat), which leave the server
# at full speed: under strace it is slowed so much that a client's next request is always
# there before the server looks, and a read that would find nothing never shows.
syscalls() {  # bin path -> "calls reads"
  local reqs counter
  start "$1"
  load "$2" >/dev/null  # warm
  perf stat -x, -e raw_syscalls:sys_enter,syscalls:sys_enter_recvfrom -p "$SERVER" \
    -o "$TMP/perf" &
  counter=$!
  sleep 0.5
  reqs=$(load "$2")
  kill -INT "$counter"
  wait "$counter" 2>/dev/null || true
  stop
  awk -F, -v r="$reqs" '$3 == "raw_syscalls:sys_enter" { c = $1 } $3 ~ /recvfrom/ { n = $1 }
    END { if (c == "") exit 1; printf "%.2f %.2f", c / r, n / r }' "$TMP/perf" ||
    { cat "$TMP/perf" >&2; die "perf counted nothing"; }
}

declare -A IR SC RD
for path in $CASES; do
  for b in "${BINS[@]}"; do
    step "$path: $b"
    IR[$path,$b]=$(instructions "$b" "$path")
    read -r SC[$path,$b] RD[$path,$b] <<<"$(syscalls "$b" "$path")"
  done
done

echo
if [ ${#BINS[@]} -eq 1 ]; then
  printf '%-32s %14s %10s %8s\n' case instructions syscalls reads
  for path in $CASES; do
    b=${BINS[0]}
    printf '%-32s %14s %10s %8s\n' "$path" "${IR[$path,$b]}" "${SC[$path,$b]}" "${RD[$path,$b]}"
  done
else
  echo "A: ${BINS[0]}"
  echo "B: ${BINS[1]}"
  printf '%-32s %12s %12s %7s %9s %9s %7s %7s\n' case "instr. A" "instr. B" "B/A" "calls A" "calls B" \
    "reads A" "reads B"
  for path in $CASES; do
    a=${BINS[0]} b=${BINS[1]}
    awk -v p="$path" -v ia="${IR[$path,$a]}" -v ib="${IR[$path,$b]}" -v sa="${SC[$path,$a]}" \
      -v sb="${SC[$path,$b]}" -v ra="${RD[$path,$a]}" -v rb="${RD[$path,$b]}" \
      'BEGIN { printf "%-32s %12d %12d %7.3f %9.2f %9.2f %7.2f %7.2f\n", p, ia, ib, ib / ia, sa, sb, ra, rb }'
  done
fi
echo "(per request: user-space instructions under callgrind, system calls of every thread and the"
echo " reads among them counted by perf; one serving thread on CPU $SERVER_CPU, wrk -c$CONNECTIONS"
echo " for ${DURATION}s on CPUs $LOAD_CPUS)"
