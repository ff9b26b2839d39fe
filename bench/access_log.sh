#!/usr/bin/env bash
# What the access log costs: the cached article page with ACCESS_LOG off against ACCESS_LOG
# set to a file, the two release servers on the same two cores (only one under load at a
# time), wrk on other cores, the order swapped every round; medians of BENCH_ROUNDS rounds and
# the ratio on/off. The goal is at least 0.90.
#
#   bench/access_log.sh
#   BENCH_DURATION=5s BENCH_ROUNDS=5 BENCH_SERVER_CPUS=13,14 BENCH_LOAD_CPUS=11,12 bench/access_log.sh
set -euo pipefail
cd "$(dirname "$0")/.."

DURATION=${BENCH_DURATION:-8s}
WARMUP=${BENCH_WARMUP:-2s}
ROUNDS=${BENCH_ROUNDS:-3}
CONNS=${BENCH_CONNECTIONS:-64}
SERVER_CPUS=${BENCH_SERVER_CPUS:-13,14}
LOAD_CPUS=${BENCH_LOAD_CPUS:-11,12}
ROOT=$PWD
BIN=$ROOT/build/release/cmd/app/folionet
ARTICLE=/article/kak-rabotayut-indeksy

. scripts/lib.sh
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

step "Checking packages (wrk, MariaDB)"
ensure_packages wrk "${DB_PACKAGES[@]}"

step "Building the release server (build/release, target folionet)"
cmake --preset release >/dev/null
cmake --build --preset release --target folionet -j "$(build_jobs)" | tail -n 1

bench_scratch folionet-access-log-bench
mkdir -p "$TMP/run"

step "Starting a throwaway MariaDB with the demo content ($TMP/db)"
bench_database --innodb-buffer-pool-size=64M
mariadb_sql "$TMP/db" folionet <db/demo.sql

# Starts a server on the server cores with ACCESS_LOG=$2 and prints its pid.
start() {
  local port=$1 access=$2 pid i
  (cd "$TMP/run" && exec taskset -c "$SERVER_CPUS" env APP_PORT="$port" \
    APP_STATIC_PATH="$ROOT/static" APP_TEMPLATES_PATH="$ROOT/templates" \
    CACHE_DEFAULT_EXPIRATION=1h DB_HOST=127.0.0.1 DB_PORT="$(cat "$TMP/db/port")" \
    DB_USER=folionet_bench DB_PASSWORD="$DB_PASSWORD" DB_NAME=folionet DB_MAX_OPEN_CONNS=10 \
    DB_MAX_IDLE_CONNS=10 STATIC_VERSION=1 ACCESS_LOG="$access" "$BIN" >"$TMP/server-$port.log" 2>&1) &
  pid=$!
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || { cat "$TMP/server-$port.log" >&2; die "the server exited"; }
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port$ARTICLE" || true)" = 200 ] && { echo "$pid"; return; }
    sleep 0.1
  done
  die "the server does not answer on port $port"
}

OFF_PORT=$(free_port)
OFF_PID=$(start "$OFF_PORT" off)
PIDS+=("$OFF_PID")
ON_PORT=$(free_port)
LOG=$TMP/access.log
ON_PID=$(start "$ON_PORT" "$LOG")
PIDS+=("$ON_PID")
echo "    off on $OFF_PORT (pid $OFF_PID), on on $ON_PORT (pid $ON_PID, to $LOG), both on cores $SERVER_CPUS; wrk on $LOAD_CPUS"

# One measured run: NAME PORT; appends "rps p99us" to $TMP/NAME.runs.
run() {
  local name=$1 port=$2 out="$TMP/$1.wrk"
  : >"$LOG"  # the log file does not grow from run to run (it is opened O_APPEND)
  taskset -c "$LOAD_CPUS" wrk -t2 -c"$CONNS" -d"$WARMUP" "http://127.0.0.1:$port$ARTICLE" >/dev/null
  taskset -c "$LOAD_CPUS" wrk -t2 -c"$CONNS" -d"$DURATION" --latency "http://127.0.0.1:$port$ARTICLE" >"$out"
  if grep -q 'Non-2xx' "$out"; then cat "$out" >&2; die "$name answered non-2xx responses"; fi
  awk '/^Requests\/sec:/ {r = $2} $1 == "99%" {
         v = $2; u = v; sub(/^[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
         p = v * ((u == "us") ? 1 : (u == "ms") ? 1000 : 1000000) }
       END {printf "%s %.0f\n", r, p}' "$out" >>"$TMP/$name.runs"
  printf '    %-4s %10s req/s  p99 %8s us\n' "$name" $(tail -n 1 "$TMP/$name.runs")
}

median() { awk -v c="$2" '{print $c}' "$1" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

step "The cached article page, $CONNS connections, $ROUNDS rounds of $DURATION"
for round in $(seq 1 "$ROUNDS"); do
  if [ $((round % 2)) = 1 ]; then run off "$OFF_PORT"; run on "$ON_PORT"; else run on "$ON_PORT"; run off "$OFF_PORT"; fi
done
sleep 1.5  # the last second's records
lines=$(wc -l <"$LOG")
bad=$(grep -cv '^{"time":".*"duration_us":[0-9]*}$' "$LOG" || true)
echo "    the last run's log: $lines lines, $bad not of the record's form"

off=$(median "$TMP/off.runs" 1)
on=$(median "$TMP/on.runs" 1)
echo
echo "Medians of $ROUNDS runs of $DURATION; servers on cores $SERVER_CPUS, wrk on $LOAD_CPUS"
printf '%-16s %12s %12s\n' "" "req/s" "p99 us"
printf '%-16s %12s %12s\n' "access log off" "$off" "$(median "$TMP/off.runs" 2)"
printf '%-16s %12s %12s\n' "access log on" "$on" "$(median "$TMP/on.runs" 2)"
echo "on/off req/s: $(ratio "$on" "$off") (goal: at least 0.90)"
