#!/usr/bin/env bash
# What counting costs: the cached article page's requests/s on a build with the request, cache
# and pool counters against a build before them, both on the same cores and the same content.
#
#   bench/metrics_cost.sh /tmp/folionet-before                 # against a fresh release build
#   BENCH_AFTER=/tmp/folionet-after bench/metrics_cost.sh /tmp/folionet-before
#   BENCH_ROUNDS=5 BENCH_SERVER_CPUS=9,10 BENCH_LOAD_CPUS=11-14 bench/metrics_cost.sh OLD
#   BENCH_CASES="article main article-br article-gzip css" bench/metrics_cost.sh OLD
#
# BENCH_CASES (the article page alone by default) names what is asked for: article, main (the
# main page), article-br and article-gzip (the article page with that Accept-Encoding), css (the
# 16 KiB style sheet, a static file).
#
# Both servers run on the demo content of one throwaway MariaDB, with one SITE_URL so that both
# answer the same bytes, pinned to BENCH_SERVER_CPUS; wrk runs on BENCH_LOAD_CPUS. Each case is
# measured BENCH_ROUNDS times on both, the order swapped every round, each run after a warm-up;
# the table gives the median requests/s of each and the median and range of the per-round
# ratios after/before (1.00: no cost).
set -euo pipefail
cd "$(dirname "$0")/.."

BEFORE=${1:?usage: bench/metrics_cost.sh BEFORE-BINARY}
DURATION=${BENCH_DURATION:-5s}
WARMUP=${BENCH_WARMUP:-1s}
ROUNDS=${BENCH_ROUNDS:-3}
SERVER_CPUS=${BENCH_SERVER_CPUS:-9,10}
LOAD_CPUS=${BENCH_LOAD_CPUS:-11-14}
CONNS=${BENCH_CONNECTIONS:-64 512}
CASES=${BENCH_CASES:-article}
ROOT=$PWD
ARTICLE=/article/kak-rabotayut-indeksy

. scripts/lib.sh
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

[ -x "$BEFORE" ] || die "no server binary at $BEFORE"
step "Checking packages (wrk, MariaDB)"
ensure_packages wrk "${DB_PACKAGES[@]}"
AFTER=${BENCH_AFTER:-}
if [ -z "$AFTER" ]; then
  step "Building the release server (build/release, target folionet)"
  cmake --preset release >/dev/null
  cmake --build --preset release --target folionet -j "$(build_jobs)" | tail -n 1
  AFTER=$ROOT/build/release/cmd/app/folionet
fi

bench_scratch folionet-metrics-bench
step "Starting a throwaway MariaDB with the demo content ($TMP/db)"
bench_database --innodb-buffer-pool-size=64M
mariadb_sql "$TMP/db" folionet <db/demo.sql

# Starts binary $2 as server $1 on the server cores; sets PID_$1 and PORT_$1.
start() {
  local name=$1 bin=$2 port pid i
  port=$(free_port)
  mkdir -p "$TMP/$name"
  (cd "$TMP/$name" && exec taskset -c "$SERVER_CPUS" env APP_PORT="$port" \
    APP_STATIC_PATH="$ROOT/static" APP_TEMPLATES_PATH="$ROOT/templates" \
    SITE_URL=https://blog.example.com CACHE_DEFAULT_EXPIRATION=1h APP_CONNECTIONS_PER_ADDRESS=65535 \
    DB_HOST=127.0.0.1 DB_PORT="$(cat "$TMP/db/port")" DB_USER=folionet_bench \
    DB_PASSWORD="$DB_PASSWORD" DB_NAME=folionet DB_MAX_OPEN_CONNS=10 DB_MAX_IDLE_CONNS=10 \
    STATIC_VERSION=1 "$bin" >"$TMP/$name.log" 2>&1) &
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
start before "$BEFORE"
start after "$AFTER"
cmp -s "$TMP/before.page" "$TMP/after.page" || die "the two builds answer different pages"
echo "    before: $BEFORE (port $PORT_before), after: $AFTER (port $PORT_after)"
echo "    both on cores $SERVER_CPUS, wrk on $LOAD_CPUS; the article page, $(stat -c %s "$TMP/after.page") B"

# The path and the request header of case $1.
case_path() {
  case $1 in
    article | article-br | article-gzip) echo "$ARTICLE" ;;
    main) echo / ;;
    css) echo /css/site.css ;;
    *) die "unknown case $1" ;;
  esac
}
case_header() {
  case $1 in
    article-br) echo "Accept-Encoding: br" ;;
    article-gzip) echo "Accept-Encoding: gzip" ;;
    *) echo "X-Case: $1" ;;
  esac
}

# One measured run of server $1 at $2 connections on case $3; appends its requests/s to
# $TMP/$1-$3-$2.runs.
run() {
  local name=$1 conns=$2 what=$3 port threads out url header
  port=$(eval echo "\$PORT_$name")
  threads=$((conns < 256 ? 2 : 4))
  out="$TMP/$name-$what-$conns.wrk"
  url="http://127.0.0.1:$port$(case_path "$what")"
  header=$(case_header "$what")
  taskset -c "$LOAD_CPUS" wrk -t"$threads" -c"$conns" -d"$WARMUP" -H "$header" "$url" >/dev/null
  taskset -c "$LOAD_CPUS" wrk -t"$threads" -c"$conns" -d"$DURATION" -H "$header" "$url" >"$out"
  grep -q 'Non-2xx\|Socket errors' "$out" && { cat "$out" >&2; die "$name failed requests under load"; }
  awk '/^Requests\/sec:/ {print $2}' "$out" | tee -a "$TMP/$name-$what-$conns.runs" >/dev/null
  printf '    %-7s %-13s %4s conns  %10s req/s\n' "$name" "$what" "$conns" \
    "$(tail -n 1 "$TMP/$name-$what-$conns.runs")"
}

median() { sort -g "$1" | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

for what in $CASES; do
  for conns in $CONNS; do
    step "$what, $conns connections: before and after alternated, $ROUNDS rounds of $DURATION"
    for round in $(seq 1 "$ROUNDS"); do
      if [ $((round % 2)) -eq 1 ]; then order="before after"; else order="after before"; fi
      for who in $order; do run "$who" "$conns" "$what"; done
      paste "$TMP/after-$what-$conns.runs" "$TMP/before-$what-$conns.runs" | tail -n 1 |
        awk '{printf "%.4f\n", $1 / $2}' >>"$TMP/ratio-$what-$conns"
    done
  done
done

echo
echo "Medians of $ROUNDS rounds of $DURATION; servers on cores $SERVER_CPUS, wrk on $LOAD_CPUS;"
echo "load average of the machine at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-13s %5s | %12s %12s | %12s %17s\n' case conns "before rps" "after rps" "after/before" \
  "range of ratios"
for what in $CASES; do
  for conns in $CONNS; do
    printf '%-13s %5s | %12s %12s | %12s %17s\n' "$what" "$conns" \
      "$(median "$TMP/before-$what-$conns.runs")" "$(median "$TMP/after-$what-$conns.runs")" \
      "$(median "$TMP/ratio-$what-$conns")" \
      "$(sort -g "$TMP/ratio-$what-$conns" | sed -n '1p;$p' | paste -sd- | sed 's/-/ .. /')"
  done
done
