#!/usr/bin/env bash
# What following the change log costs the cached page: the article page's requests/s of one
# release build run twice on one throwaway MariaDB, once following the table (CHANGE_LOG=on, the
# default: a read of it every 250 ms on a connection of its own) and once not (CHANGE_LOG=off),
# while other servers' changes come in.
#
#   bench/change_log_cost.sh
#   BENCH_ROUNDS=7 BENCH_DURATION=10s BENCH_SERVER_CPUS=9,10 BENCH_LOAD_CPUS=11-14 bench/change_log_cost.sh
#   BENCH_BIN=/tmp/folionet bench/change_log_cost.sh     # a binary of your own
#
# Both servers run on BENCH_SERVER_CPUS (only one is under load at a time), wrk on
# BENCH_LOAD_CPUS. Meanwhile BENCH_CHANGES_PER_SECOND rows (4 by default) of changes to pages
# the load does not ask for go into the table, as edits on other servers would, so the
# following server reads and applies rows as it follows. Each case is measured BENCH_ROUNDS
# times on both servers, the order swapped every round, each run after a warm-up; the table
# gives the median requests/s of each and the median and range of the per-round ratios
# on/off (1.00: no cost).
set -euo pipefail
cd "$(dirname "$0")/.."

DURATION=${BENCH_DURATION:-5s}
WARMUP=${BENCH_WARMUP:-1s}
ROUNDS=${BENCH_ROUNDS:-5}
SERVER_CPUS=${BENCH_SERVER_CPUS:-9,10}
LOAD_CPUS=${BENCH_LOAD_CPUS:-11-14}
CONNS=${BENCH_CONNECTIONS:-64 512}
CHANGES=${BENCH_CHANGES_PER_SECOND:-4}
ROOT=$PWD
ARTICLE=/article/kak-rabotayut-indeksy

. scripts/lib.sh
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

step "Checking packages (wrk, MariaDB)"
ensure_packages wrk "${DB_PACKAGES[@]}"
BIN=${BENCH_BIN:-}
if [ -z "$BIN" ]; then
  step "Building the release server (build/release, target folionet)"
  cmake --preset release >/dev/null
  cmake --build --preset release --target folionet -j "$(build_jobs)" | tail -n 1
  BIN=$ROOT/build/release/cmd/app/folionet
fi
[ -x "$BIN" ] || die "no server binary at $BIN"

bench_scratch folionet-change-log-bench
step "Starting a throwaway MariaDB with the demo content ($TMP/db)"
bench_database --innodb-buffer-pool-size=64M
mariadb_sql "$TMP/db" folionet <db/demo.sql
# A server that follows also deletes the rows that have expired.
mariadb_sql "$TMP/db" -e "GRANT INSERT, UPDATE, DELETE ON folionet.* TO 'folionet_bench'@'127.0.0.1'"

# Starts server $1 with CHANGE_LOG=$2 on the server cores; sets PID_$1 and PORT_$1.
start() {
  local name=$1 follow=$2 port pid i
  port=$(free_port)
  mkdir -p "$TMP/$name"
  (cd "$TMP/$name" && exec taskset -c "$SERVER_CPUS" env APP_PORT="$port" \
    APP_STATIC_PATH="$ROOT/static" APP_TEMPLATES_PATH="$ROOT/templates" \
    SITE_URL=https://blog.example.com CACHE_DEFAULT_EXPIRATION=1h APP_CONNECTIONS_PER_ADDRESS=65535 \
    DB_HOST=127.0.0.1 DB_PORT="$(cat "$TMP/db/port")" DB_USER=folionet_bench \
    DB_PASSWORD="$DB_PASSWORD" DB_NAME=folionet DB_MAX_OPEN_CONNS=10 DB_MAX_IDLE_CONNS=10 \
    CHANGE_LOG="$follow" LOGGER_STDOUT_ENABLED=true LOGGER_STDOUT_LEVEL=INFO STATIC_VERSION=1 \
    "$BIN" >"$TMP/$name.log" 2>&1) &
  pid=$!
  PIDS+=("$pid")
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || { cat "$TMP/$name.log" >&2; die "$name exited"; }
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/livez" || true)" = 200 ] && break
    sleep 0.1
  done
  # The page is read from the database once, then kept.
  curl -sf -o "$TMP/$name.page" "http://127.0.0.1:$port$ARTICLE" || die "$name does not answer $ARTICLE"
  printf -v "PID_$name" %s "$pid"
  printf -v "PORT_$name" %s "$port"
}
start on on
start off off
cmp -s "$TMP/on.page" "$TMP/off.page" || die "the two servers answer different pages"
echo "    both on cores $SERVER_CPUS, wrk on $LOAD_CPUS; the article page, $(stat -c %s "$TMP/on.page") B"

# Other servers' changes, to pages the load does not read, for as long as the benchmark runs.
(
  n=0
  while :; do
    n=$((n + 1))
    mariadb_sql "$TMP/db" folionet -e "INSERT INTO change_log (expires_at, kind, body) VALUES
      (NOW(6) + INTERVAL 10 MINUTE, 'cache', '[\"articleelsewhere-$n\", \"tagelsewhere-${n}ru\"]')"
    sleep "$(awk -v c="$CHANGES" 'BEGIN {print 1 / c}')"
  done
) &
PIDS+=("$!")

# One measured run of server $1 at $2 connections; appends its requests/s to $TMP/$1-$2.runs.
run() {
  local name=$1 conns=$2 port threads out
  port=$(eval echo "\$PORT_$name")
  threads=$((conns < 256 ? 2 : 4))
  out="$TMP/$name-$conns.wrk"
  taskset -c "$LOAD_CPUS" wrk -t"$threads" -c"$conns" -d"$WARMUP" "http://127.0.0.1:$port$ARTICLE" >/dev/null
  taskset -c "$LOAD_CPUS" wrk -t"$threads" -c"$conns" -d"$DURATION" "http://127.0.0.1:$port$ARTICLE" >"$out"
  grep -q 'Non-2xx\|Socket errors' "$out" && { cat "$out" >&2; die "$name failed requests under load"; }
  awk '/^Requests\/sec:/ {print $2}' "$out" | tee -a "$TMP/$name-$conns.runs" >/dev/null
  printf '    %-4s %4s conns  %10s req/s\n' "$name" "$conns" "$(tail -n 1 "$TMP/$name-$conns.runs")"
}

median() { sort -g "$1" | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

for conns in $CONNS; do
  step "$conns connections: following and not alternated, $ROUNDS rounds of $DURATION"
  for round in $(seq 1 "$ROUNDS"); do
    if [ $((round % 2)) -eq 1 ]; then order="on off"; else order="off on"; fi
    for who in $order; do run "$who" "$conns"; done
    paste "$TMP/on-$conns.runs" "$TMP/off-$conns.runs" | tail -n 1 |
      awk '{printf "%.4f\n", $1 / $2}' >>"$TMP/ratio-$conns"
  done
done

rows=$(mariadb_sql "$TMP/db" folionet -N -e "SELECT COUNT(*) FROM change_log")
grep '"msg":"change log' "$TMP/on.log" | grep -q '"level":"WARN"\|"level":"ERROR"' &&
  { cat "$TMP/on.log" >&2; die "the following server could not follow the change log"; }
echo
echo "Medians of $ROUNDS rounds of $DURATION; servers on cores $SERVER_CPUS, wrk on $LOAD_CPUS;"
echo "$CHANGES changes a second came in meanwhile ($rows rows in the table at the end);"
echo "load average of the machine at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%5s | %12s %12s | %9s %17s\n' conns "off rps" "on rps" "on/off" "range of ratios"
for conns in $CONNS; do
  printf '%5s | %12s %12s | %9s %17s\n' "$conns" "$(median "$TMP/off-$conns.runs")" \
    "$(median "$TMP/on-$conns.runs")" "$(median "$TMP/ratio-$conns")" \
    "$(sort -g "$TMP/ratio-$conns" | sed -n '1p;$p' | paste -sd- | sed 's/-/ .. /')"
done
