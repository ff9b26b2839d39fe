#!/usr/bin/env bash
# Our release server against nginx on the same pinned CPUs: throughput and p99 latency for
# static files and /livez, memory of idle keep-alive connections, and start-up to the first 200.
# One table at the end. See bench/README.md for what is measured and how.
#
#   bench/serving_vs_nginx.sh
#   BENCH_ROUNDS=5 BENCH_DURATION=10s bench/serving_vs_nginx.sh
#   BENCH_SERVER_CPUS=9,10 BENCH_LOAD_CPUS=11-14 bench/serving_vs_nginx.sh
#   BENCH_BIN=/tmp/folionet-before bench/serving_vs_nginx.sh   # another build of ours, for an A/B
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

SERVER_CPUS=${BENCH_SERVER_CPUS:-9,10}
LOAD_CPUS=${BENCH_LOAD_CPUS:-11-14}
ROUNDS=${BENCH_ROUNDS:-3}
DURATION=${BENCH_DURATION:-5s}
WARMUP=${BENCH_WARMUP:-1s}
THREADS=${BENCH_THREADS:-4}
# A case is a path; "+close" sends each request on a new connection (Connection: close).
CASES=${BENCH_CASES:-"4k.css 14k.css 74k.css livez livez+close"}
CONNECTIONS=${BENCH_CONNECTIONS:-"64 512"}
IDLE=${BENCH_IDLE_CONNECTIONS:-10000}
HOST_SOCKETS=${BENCH_HOST_SOCKETS:-20000}
STARTS=${BENCH_STARTS:-5}
BIN=${BENCH_BIN:-$ROOT/build/release/cmd/app/folionet}
CONNS=$ROOT/build/release/bench/bench_conns

. scripts/lib.sh  # step, ensure_packages, free_port and the throwaway MariaDB helpers
. bench/nginx.sh  # nginx_cpu_masks, nginx_fast_http
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# "2,3" or "2-3" -> "2 3"
expand_cpus() {
  local part a b out=()
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then
      a=${part%-*} b=${part#*-}
      for ((c = a; c <= b; c++)); do out+=("$c"); done
    else
      out+=("$part")
    fi
  done
  echo "${out[@]}"
}
read -ra SERVER_LIST <<<"$(expand_cpus "$SERVER_CPUS")"
read -ra LOAD_LIST <<<"$(expand_cpus "$LOAD_CPUS")"
NCPU=$(nproc --all)
for c in "${SERVER_LIST[@]}" "${LOAD_LIST[@]}"; do
  [ "$c" -lt "$NCPU" ] || die "CPU $c does not exist here ($NCPU CPUs): set BENCH_SERVER_CPUS and BENCH_LOAD_CPUS"
done
for c in "${SERVER_LIST[@]}"; do
  [[ " ${LOAD_LIST[*]} " != *" $c "* ]] || die "the load generator must not share CPU $c with the servers"
done
WORKERS=${#SERVER_LIST[@]}

step "Packages (wrk, nginx-light) and the release build (folionet, bench_conns)"
ensure_packages wrk nginx-light "${DB_PACKAGES[@]}"
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || die "nginx not found"
cmake --preset release >/dev/null
cmake --build --preset release --target folionet bench_conns >/dev/null
[ -x "$BIN" ] && [ -x "$CONNS" ] || die "the release build did not produce $BIN and $CONNS"

bench_scratch folionet-bench

step "Files in $TMP/www"
mkdir -p "$TMP/www" "$TMP/run" "$TMP/nginx" "$TMP/out"
# Text as a site's style sheets are; base64 of random bytes keeps every file distinct.
for file in 4k.css:4096 14k.css:14336 74k.css:75776; do
  name=${file%:*} size=${file#*:}
  head -c "$size" /dev/urandom | base64 -w 76 >"$TMP/www/$name"
  truncate -s "$size" "$TMP/www/$name"
done
chmod -R a+rX "$TMP"

step "A throwaway MariaDB (the server reads its languages at start)"
bench_database --innodb-buffer-pool-size=64M

# Our settings, exported in a subshell so that a started process inherits them directly.
ours_env() {
  # Every load connection comes from 127.0.0.1.
  export APP_CONNECTIONS_PER_ADDRESS=65535
  export APP_PORT=$1 APP_STATIC_PATH="$TMP/www" BASIC_AUTH_USER=bench BASIC_AUTH_PASSWORD=bench \
    DB_HOST=127.0.0.1 DB_PORT="$(cat "$TMP/db/port")" DB_USER=folionet_bench \
    DB_PASSWORD="$DB_PASSWORD" DB_NAME=folionet
}

# nginx as it is configured for serving files fast: one worker per server CPU, each pinned to
# its CPU, sendfile with tcp_nopush, descriptors kept in open_file_cache, no access log, and
# keep-alive connections that are never closed for their number of requests.
nginx_conf() {
  local port=$1 file=$2
  cat >"$file" <<EOF
daemon off;
master_process on;
worker_processes $WORKERS;
worker_cpu_affinity $(nginx_cpu_masks "${SERVER_LIST[@]}");
worker_rlimit_nofile $((IDLE + 4096));
pid $file.pid;
error_log $TMP/nginx/error.log warn;
events { worker_connections $((IDLE + 2048)); }
http {
  types { text/css css; }
  default_type application/octet-stream;
$(nginx_fast_http "$TMP/nginx")
  server {
    listen 127.0.0.1:$port backlog=4096;
    root $TMP/www;
    location = /livez { return 200 "OK"; }
  }
}
EOF
}

OURS_PORT=$(free_port)
NGINX_PORT=$(free_port)
[ "$OURS_PORT" != "$NGINX_PORT" ] || NGINX_PORT=$(free_port)
nginx_conf "$NGINX_PORT" "$TMP/nginx/nginx.conf"

OURS_PID="" NGINX_PID=""
start_ours() {
  (cd "$TMP/run" && ours_env "$OURS_PORT" && exec taskset -c "$SERVER_CPUS" "$BIN" >>"$TMP/ours.log" 2>&1) &
  OURS_PID=$!
  PIDS+=("$OURS_PID")
}
start_nginx() {
  taskset -c "$SERVER_CPUS" "$NGINX" -p "$TMP/nginx" -e "$TMP/nginx/error.log" -c "$TMP/nginx/nginx.conf" \
    >>"$TMP/nginx/stdout.log" 2>&1 &
  NGINX_PID=$!
  PIDS+=("$NGINX_PID")
}
stop_pid() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
# Waits for 200 and the file's exact bytes on every case.
check() {
  local name=$1 pid=$2 port=$3 i c
  for i in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || { tail -n 20 "$TMP/ours.log" "$TMP/nginx/error.log" >&2; die "$name exited"; }
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/livez" || true)" = 200 ] && break
    sleep 0.05
  done
  for c in $CASES; do
    c=${c%+close}
    [ "$(curl -s -o "$TMP/out/$name.body" -w '%{http_code}' "http://127.0.0.1:$port/$c")" = 200 ] ||
      die "$name does not answer 200 for /$c"
    if [ "$c" != livez ]; then
      cmp -s "$TMP/out/$name.body" "$TMP/www/$c" || die "$name answered /$c with other bytes"
    fi
  done
}
# The server's processes: nginx's master and workers, or our one process.
tree_pids() {
  echo "$1"
  cat /proc/"$1"/task/*/children 2>/dev/null | tr ' ' '\n' | grep . || true
}
# Summed RSS and PSS (KiB) of a server's processes.
memory() {
  local files=() p
  for p in $(tree_pids "$1"); do files+=("/proc/$p/smaps_rollup"); done
  awk '/^Rss:/ {r += $2} /^Pss:/ {s += $2} END {print r + 0, s + 0}' "${files[@]}" 2>/dev/null
}
# CPU seconds (user + system) used so far by a server's processes.
cpu_seconds() {
  local p t=0 hz
  hz=$(getconf CLK_TCK)
  for p in $(tree_pids "$1"); do
    t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)))
  done
  awk -v t="$t" -v hz="$hz" 'BEGIN { printf "%.3f", t / hz }'
}
secs() { awk -v d="$1" 'BEGIN { u = d; sub(/^[0-9.]+/, "", u); v = d + 0; print (u == "m") ? v * 60 : v }'; }

# One measured wrk run of a case: appends "rps p99_ms wrk_busy_pct server_cpu_pct" to
# $TMP/out/<key>.
measure() {
  local name=$1 pid=$2 port=$3 case=$4 conns=$5 key=$6 path url cpu0 cpu1 t0 t1 timing
  local header=()
  path=${case%+close}
  [ "$path" = "$case" ] || header=(-H "Connection: close")
  url="http://127.0.0.1:$port/$path"
  taskset -c "$LOAD_CPUS" wrk -t"$THREADS" -c"$conns" -d"$WARMUP" "${header[@]}" "$url" >/dev/null
  cpu0=$(cpu_seconds "$pid")
  t0=$(date +%s.%N)
  TIMEFORMAT='%U %S %R'
  { time taskset -c "$LOAD_CPUS" wrk -t"$THREADS" -c"$conns" -d"$DURATION" --latency "${header[@]}" "$url" \
      >"$TMP/out/wrk.txt"; } 2>"$TMP/out/time.txt"
  t1=$(date +%s.%N)
  cpu1=$(cpu_seconds "$pid")
  kill -0 "$pid" 2>/dev/null || die "$name died under load"
  if grep -qE 'Non-2xx|Socket errors' "$TMP/out/wrk.txt"; then
    cat "$TMP/out/wrk.txt" >&2
    die "$name answered errors under load ($path, $conns connections)"
  fi
  timing=$(tail -n1 "$TMP/out/time.txt")
  awk -v timing="$timing" -v threads="$THREADS" -v cpu0="$cpu0" -v cpu1="$cpu1" -v t0="$t0" -v t1="$t1" \
    -v workers="$WORKERS" '
    /^Requests\/sec:/ { rps = $2 }
    $1 == "99%" {
      v = $2; u = v; sub(/^[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
      p99 = v * ((u == "us") ? 0.001 : (u == "ms") ? 1 : (u == "s") ? 1000 : 60000) }
    END {
      split(timing, t, " ")
      # wrk threads are busy for the same share of the run each: their average says how close
      # the load generator came to its limit.
      busy = (t[1] + t[2]) / t[3] / threads * 100
      server = (cpu1 - cpu0) / (t1 - t0) / workers * 100
      printf "%.0f %.3f %.0f %.0f\n", rps, p99, busy, server }' "$TMP/out/wrk.txt" >>"$TMP/out/$key"
}

# Median, and "min max", of a column of numbers.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }
col() { awk -v c="$2" '{ print $c }' "$TMP/out/$1"; }
# Per-round ratios ours/nginx of column c.
ratios() { paste "$TMP/out/$1.ours" "$TMP/out/$1.nginx" | awk -v c="$2" -v n="$3" '{ printf "%.2f\n", $c / $(c + n) }'; }

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
step "Throughput: ours and nginx on CPUs $SERVER_CPUS, wrk -t$THREADS on CPUs $LOAD_CPUS, $ROUNDS rounds of $DURATION (A/B alternated)"
start_ours
start_nginx
check ours "$OURS_PID" "$OURS_PORT"
check nginx "$NGINX_PID" "$NGINX_PORT"
for round in $(seq 1 "$ROUNDS"); do
  for conns in $CONNECTIONS; do
    for c in $CASES; do
      key="$c.c$conns"
      if [ $((round % 2)) -eq 1 ]; then order="ours nginx"; else order="nginx ours"; fi
      for who in $order; do
        if [ "$who" = ours ]; then
          measure ours "$OURS_PID" "$OURS_PORT" "$c" "$conns" "$key.ours"
        else
          measure nginx "$NGINX_PID" "$NGINX_PORT" "$c" "$conns" "$key.nginx"
        fi
      done
      printf '    round %d  %-8s c=%-4s ours %s | nginx %s  (req/s p99ms wrk%% server%%)\n' "$round" "$c" "$conns" \
        "$(tail -n1 "$TMP/out/$key.ours")" "$(tail -n1 "$TMP/out/$key.nginx")"
    done
  done
done
stop_pid "$OURS_PID"
stop_pid "$NGINX_PID"

# Idle keep-alive connections: a fresh server, one request answered on each connection, then
# held idle; memory before, while held, and once they have closed and the server has settled.
idle_memory() {
  local name=$1 pid=$2 port=$3 before held after prev i holder
  curl -s -o /dev/null "http://127.0.0.1:$port/4k.css"
  sleep 1
  before=$(memory "$pid")
  mkfifo "$TMP/out/hold.in"
  "$CONNS" hold "$port" "$IDLE" /4k.css <"$TMP/out/hold.in" >"$TMP/out/hold.out" &
  holder=$!
  PIDS+=("$holder")
  exec 7>"$TMP/out/hold.in"
  for i in $(seq 1 600); do
    grep -q '^held' "$TMP/out/hold.out" && break
    kill -0 "$holder" 2>/dev/null || die "opening $IDLE connections to $name failed"
    sleep 0.1
  done
  sleep 1
  held=$(memory "$pid")
  exec 7>&-
  wait "$holder" || die "holding connections to $name failed"
  rm -f "$TMP/out/hold.in"
  # Settled: the same figure twice in a row, half a second apart (at most 10 s).
  prev="" after=$(memory "$pid")
  for i in $(seq 1 20); do
    sleep 0.5
    prev=$after
    after=$(memory "$pid")
    [ "$after" = "$prev" ] && break
  done
  echo "$before $held $after" >"$TMP/out/idle.$name"
}
step "Memory: $IDLE idle keep-alive connections to each, from a fresh start"
start_ours
check ours "$OURS_PID" "$OURS_PORT"
idle_memory ours "$OURS_PID" "$OURS_PORT"
stop_pid "$OURS_PID"
start_nginx
check nginx "$NGINX_PID" "$NGINX_PORT"
idle_memory nginx "$NGINX_PID" "$NGINX_PORT"
stop_pid "$NGINX_PID"
echo "    ours  (RSS PSS KiB: idle, held, after): $(cat "$TMP/out/idle.ours")"
echo "    nginx (RSS PSS KiB: idle, held, after): $(cat "$TMP/out/idle.nginx")"

# Start-up: from fork to the first 200 for /livez, each server started STARTS times in turn.
# Each start on a port of its own: the cases above leave tens of thousands of connections in
# TIME_WAIT on the servers' ports, and listening on such a port took both builds of ours about
# twice as long (11 ms on a fresh port, 16-30 ms there).
startups() {
  local label=$1 i port
  for i in $(seq 1 "$STARTS"); do
    port=$(free_port)
    (cd "$TMP/run" && ours_env "$port" &&
      taskset -c "$LOAD_CPUS" "$CONNS" startup "$SERVER_CPUS" "$port" /livez -- "$BIN" \
        >>"$TMP/out/start.$label.ours" 2>>"$TMP/ours.log") || die "ours did not start"
    port=$(free_port)
    nginx_conf "$port" "$TMP/nginx/start.conf"
    taskset -c "$LOAD_CPUS" "$CONNS" startup "$SERVER_CPUS" "$port" /livez -- \
      "$NGINX" -p "$TMP/nginx" -e "$TMP/nginx/error.log" -c "$TMP/nginx/start.conf" \
      >>"$TMP/out/start.$label.nginx" 2>>"$TMP/nginx/error.log" || die "nginx did not start"
  done
}
host_sockets() { cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | grep -vc 'local_address'; }
step "Start-up to the first 200, $STARTS times each ($(host_sockets) TCP sockets on the host)"
startups plain
SOCKETS_NOW=$(host_sockets)
step "Start-up again with $HOST_SOCKETS more sockets held on the host"
mkfifo "$TMP/out/sockets.in"
left=$HOST_SOCKETS holders=()
while [ "$left" -gt 0 ]; do  # at most 10,000 a process: the descriptor limit
  n=$((left > 10000 ? 10000 : left))
  "$CONNS" sockets "$n" <"$TMP/out/sockets.in" >>"$TMP/out/sockets.out" &
  holders+=($!)
  PIDS+=($!)
  left=$((left - n))
done
exec 8>"$TMP/out/sockets.in"
for i in $(seq 1 600); do
  [ "$(grep -c '^held' "$TMP/out/sockets.out" 2>/dev/null)" -ge "${#holders[@]}" ] && break
  sleep 0.1
done
SOCKETS_BUSY=$(host_sockets)
startups busy
exec 8>&-
for p in "${holders[@]}"; do wait "$p" || true; done
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

# --- the table -------------------------------------------------------------------------------
row() { printf '%-34s %12s %12s %10s %13s\n' "$@"; }
# Server CPU microseconds per request of each run: its CPU share times its CPUs over requests/s.
cpu_per_request() { awk -v w="$WORKERS" '{ printf "%.2f\n", $4 / 100 * w / $1 * 1e6 }' "$TMP/out/$1"; }
cpu_ratios() { paste "$TMP/out/$1.ours" "$TMP/out/$1.nginx" | awk '{ printf "%.2f\n", ($4 / $1) / ($8 / $5) }'; }
kib_per_conn() { awk -v a="$1" -v b="$2" -v n="$IDLE" 'BEGIN { printf "%.2f", (b - a) / n }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

echo
echo "ours (folionet) and nginx $("$NGINX" -v 2>&1 | sed 's/.*nginx\///') ($WORKERS workers), both on CPUs $SERVER_CPUS;" \
  "wrk -t$THREADS on CPUs $LOAD_CPUS; $ROUNDS alternated rounds of $DURATION; medians"
echo "host: $NCPU CPUs, load average $LOAD_BEFORE before, $LOAD_AFTER after"
echo
row "case" "ours" "nginx" "ours/nginx" "range"
for conns in $CONNECTIONS; do
  for c in $CASES; do
    key="$c.c$conns"
    row "$c c=$conns req/s" "$(col "$key.ours" 1 | median)" "$(col "$key.nginx" 1 | median)" \
      "$(ratios "$key" 1 4 | median)" "$(ratios "$key" 1 4 | range)"
    row "$c c=$conns p99 ms" "$(col "$key.ours" 2 | median)" "$(col "$key.nginx" 2 | median)" \
      "$(ratios "$key" 2 4 | median)" "$(ratios "$key" 2 4 | range)"
    # What the server spends per request, whatever the client: a saturated wrk squeezes the
    # requests/s ratio, not this one.
    row "$c c=$conns CPU us/req" "$(cpu_per_request "$key.ours" | median)" \
      "$(cpu_per_request "$key.nginx" | median)" "$(cpu_ratios "$key" | median)" "$(cpu_ratios "$key" | range)"
  done
done
read -r o_rss0 o_pss0 o_rss1 o_pss1 o_rss2 o_pss2 <"$TMP/out/idle.ours"
read -r n_rss0 n_pss0 n_rss1 n_pss1 n_rss2 n_pss2 <"$TMP/out/idle.nginx"
row "idle process RSS MiB" "$(mib "$o_rss0")" "$(mib "$n_rss0")" "$(ratio "$o_rss0" "$n_rss0")" ""
row "idle process PSS MiB" "$(mib "$o_pss0")" "$(mib "$n_pss0")" "$(ratio "$o_pss0" "$n_pss0")" ""
row "$IDLE idle conns RSS MiB" "$(mib "$o_rss1")" "$(mib "$n_rss1")" "$(ratio "$o_rss1" "$n_rss1")" ""
row "$IDLE idle conns PSS MiB" "$(mib "$o_pss1")" "$(mib "$n_pss1")" "$(ratio "$o_pss1" "$n_pss1")" ""
row "  RSS KiB per conn above idle" "$(kib_per_conn "$o_rss0" "$o_rss1")" "$(kib_per_conn "$n_rss0" "$n_rss1")" \
  "$(ratio "$((o_rss1 - o_rss0))" "$((n_rss1 - n_rss0))")" ""
row "  PSS KiB per conn above idle" "$(kib_per_conn "$o_pss0" "$o_pss1")" "$(kib_per_conn "$n_pss0" "$n_pss1")" \
  "$(ratio "$((o_pss1 - o_pss0))" "$((n_pss1 - n_pss0))")" ""
row "after they close, RSS MiB" "$(mib "$o_rss2")" "$(mib "$n_rss2")" "$(ratio "$o_rss2" "$n_rss2")" ""
row "  RSS MiB above idle" "$(mib $((o_rss2 - o_rss0)))" "$(mib $((n_rss2 - n_rss0)))" "" ""
for label in plain busy; do
  if [ "$label" = plain ]; then what="start to first 200 ms ($SOCKETS_NOW sk)"; else what="start to first 200 ms ($SOCKETS_BUSY sk)"; fi
  row "$what" "$(median <"$TMP/out/start.$label.ours")" "$(median <"$TMP/out/start.$label.nginx")" \
    "$(ratio "$(median <"$TMP/out/start.$label.ours")" "$(median <"$TMP/out/start.$label.nginx")")" \
    "$(paste "$TMP/out/start.$label.ours" "$TMP/out/start.$label.nginx" | awk '{ printf "%.2f\n", $1 / $2 }' | range)"
done
echo
busiest=$(cat "$TMP"/out/*.c*.ours "$TMP"/out/*.c*.nginx | awk '{ print $3 }' | sort -g | tail -n1)
echo "load generator: its threads were at most ${busiest}% busy on average in any run" \
  "$(awk -v b="$busiest" 'BEGIN { if (b >= 90) print "(SATURATED: the ratios are squeezed toward 1)"; else print "(not saturated)" }')"
printf 'server CPU use (%% of its %d CPUs), median over the runs: ours %s, nginx %s\n' "$WORKERS" \
  "$(cat "$TMP"/out/*.c*.ours | awk '{ print $4 }' | median)" "$(cat "$TMP"/out/*.c*.nginx | awk '{ print $4 }' | median)"
