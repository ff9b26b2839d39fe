#!/usr/bin/env bash
# What one request costs the server, counted rather than timed, so that the figures hold on a
# busy machine: user-space instructions (callgrind) and system calls (strace) per request for
# /livez and two static files, for one build or for two (an A/B, with the ratio B/A).
#
#   bench/per_request.sh                          # the release build
#   bench/per_request.sh /tmp/folionet-before     # that build against the release build
#   bench/per_request.sh A B                      # two builds
#   BENCH_CASES="livez 4k.css" bench/per_request.sh
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

CASES=${BENCH_CASES:-"livez 4k.css 14k.css"}
DURATION=${BENCH_DURATION:-6}   # seconds of load in each counted run
CONNECTIONS=${BENCH_CONNECTIONS:-8}
SERVER_CPU=${BENCH_SERVER_CPU:-9}
LOAD_CPUS=${BENCH_LOAD_CPUS:-11-14}

. scripts/lib.sh
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

step "Packages (wrk, valgrind, strace, MariaDB) and the release build"
ensure_packages wrk valgrind strace curl "${DB_PACKAGES[@]}"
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

step "A throwaway MariaDB (the server reads its languages at start)"
bench_database --innodb-buffer-pool-size=64M

# Starts BIN under WRAPPER... on the server CPU (one serving thread); sets PORT and SERVER.
start() {
  PORT=$(free_port)
  (
    export APP_CONNECTIONS_PER_ADDRESS=65535 APP_PORT=$PORT APP_STATIC_PATH="$TMP/www" \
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

# System calls of all the server's threads while it answers, over the requests answered.
syscalls() {  # bin path
  local reqs tracer
  start "$1"
  load "$2" >/dev/null  # warm
  strace -f -c -p "$SERVER" -o "$TMP/strace" 2>/dev/null &
  tracer=$!
  sleep 0.5
  reqs=$(load "$2")
  kill -INT "$tracer"
  wait "$tracer" 2>/dev/null || true
  stop
  [ -s "$TMP/strace" ] || { cat "$TMP/strace" >&2; die "strace counted nothing"; }
  awk -v r="$reqs" '$NF == "total" { printf "%.2f", $4 / r }' "$TMP/strace"
}

declare -A IR SC
for path in $CASES; do
  for b in "${BINS[@]}"; do
    step "$path: $b"
    IR[$path,$b]=$(instructions "$b" "$path")
    SC[$path,$b]=$(syscalls "$b" "$path")
  done
done

echo
if [ ${#BINS[@]} -eq 1 ]; then
  printf '%-10s %14s %10s\n' case instructions syscalls
  for path in $CASES; do printf '%-10s %14s %10s\n' "$path" "${IR[$path,${BINS[0]}]}" "${SC[$path,${BINS[0]}]}"; done
else
  echo "A: ${BINS[0]}"
  echo "B: ${BINS[1]}"
  printf '%-10s %12s %12s %7s %10s %10s %7s\n' case "instr. A" "instr. B" "B/A" "calls A" "calls B" "B/A"
  for path in $CASES; do
    a=${BINS[0]} b=${BINS[1]}
    awk -v p="$path" -v ia="${IR[$path,$a]}" -v ib="${IR[$path,$b]}" -v sa="${SC[$path,$a]}" -v sb="${SC[$path,$b]}" \
      'BEGIN { printf "%-10s %12d %12d %7.3f %10.2f %10.2f %7.3f\n", p, ia, ib, ib / ia, sa, sb, sb / sa }'
  done
fi
echo "(per request: user-space instructions under callgrind, system calls of every thread under strace;"
echo " one serving thread on CPU $SERVER_CPU, wrk -c$CONNECTIONS for ${DURATION}s on CPUs $LOAD_CPUS)"
