#!/usr/bin/env bash
# The blog's pages under load, against nginx serving the very same HTML from files.
#
# Our release server runs on the demo content of a throwaway MariaDB, pinned to two cores;
# nginx (two workers, access log off) runs on the same two cores and serves the HTML our server
# answered, saved to files under the same paths, with its brotli and gzip answers beside them
# for gzip_static and brotli_static. wrk runs on other cores. The parts (BENCH_PARTS, all by
# default):
#
#   1. cached pages: the article page and the main page, at 64 and 512 connections, ours and
#      nginx alternated (the order swapped every round), BENCH_ROUNDS rounds; medians of
#      requests/s, p50 and p99 latency and peak RSS, and the ratios ours/nginx;
#   encoded: the same for the article page asked for with "Accept-Encoding: gzip" and with
#      "br"; then the bytes on the wire (head and body) of the main, article and tag pages
#      in identity, gzip and br, and what compressing a page that is not kept (the not-found
#      page) on the fly would cost against what serving it costs now;
#   2. uncached (CACHE_DEFAULT_EXPIRATION=0, every request reads the database): the article
#      page's requests/s and p99;
#   3. blocked handlers: while another database session holds LOCK TABLES article WRITE and
#      BENCH_BLOCKED connections keep requesting an article that is never cached (so their
#      requests wait on the lock), the cached article page's figures from other connections,
#      beside the same run without the lock.
#
#   bench/pages_vs_nginx.sh
#   BENCH_DURATION=5s BENCH_ROUNDS=3 BENCH_SERVER_CPUS=0,1 BENCH_LOAD_CPUS=2-5 bench/pages_vs_nginx.sh
#   BENCH_PARTS=encoded BENCH_SERVER_CPUS=9,10 BENCH_LOAD_CPUS=11,12 bench/pages_vs_nginx.sh
#   BENCH_BIN=/tmp/folionet-before bench/pages_vs_nginx.sh   # another build of ours
set -euo pipefail
cd "$(dirname "$0")/.."

DURATION=${BENCH_DURATION:-8s}
WARMUP=${BENCH_WARMUP:-2s}
ROUNDS=${BENCH_ROUNDS:-3}
SERVER_CPUS=${BENCH_SERVER_CPUS:-0,1}
LOAD_CPUS=${BENCH_LOAD_CPUS:-2-5}
BLOCKED=${BENCH_BLOCKED:-64}
POOL=${BENCH_POOL:-10}
WALK_ARTICLES=${BENCH_WALK_ARTICLES:-5000}
PARTS=" ${BENCH_PARTS:-cached encoded blocked uncached walk} "
CONNS=${BENCH_CONNECTIONS:-64 512}
ROOT=$PWD
BIN=${BENCH_BIN:-$ROOT/build/release/cmd/app/folionet}
ARTICLE=/article/kak-rabotayut-indeksy
TAG=/tag/sql

. scripts/lib.sh
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

part() { [[ "$PARTS" == *" $1 "* ]]; }

step "Checking packages (wrk, nginx-light with brotli_static, MariaDB)"
ensure_packages wrk nginx-light libnginx-mod-http-brotli-static time "${DB_PACKAGES[@]}"
BROTLI_MODULE=/usr/lib/nginx/modules/ngx_http_brotli_static_module.so
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

step "Building the release server (build/release: folionet, bench_compress, bench_page_statements, bench_conns)"
cmake --preset release >/dev/null
cmake --build --preset release --target folionet bench_compress bench_page_statements bench_conns \
  -j "$(build_jobs)" | tail -n 1
BARE=$ROOT/build/release/bench/db/bench_page_statements
CONNS_HELPER=$ROOT/build/release/bench/bench_conns

bench_scratch folionet-pages-bench
mkdir -p "$TMP/run" "$TMP/www/article" "$TMP/nginx"

step "Starting a throwaway MariaDB with the demo content ($TMP/db)"
bench_database --innodb-buffer-pool-size=64M --max-connections=500
mariadb_sql "$TMP/db" folionet <db/demo.sql

# Starts our server on the two server cores with the cache lifetime $2 (on database $3,
# folionet by default); sets OURS_PID.
start_ours() {
  local port=$1 expiration=$2 database=${3:-folionet}
  (cd "$TMP/run" && exec taskset -c "$SERVER_CPUS" env APP_PORT="$port" \
    APP_STATIC_PATH="$ROOT/static" APP_TEMPLATES_PATH="$ROOT/templates" \
    CACHE_DEFAULT_EXPIRATION="$expiration" DB_HOST=127.0.0.1 DB_PORT="$(cat "$TMP/db/port")" \
    DB_USER=folionet_bench DB_PASSWORD="$DB_PASSWORD" DB_NAME="$database" DB_MAX_OPEN_CONNS=$POOL \
    DB_MAX_IDLE_CONNS=$POOL STATIC_VERSION=1 "$BIN" >"$TMP/ours-$port.log" 2>&1) &
  OURS_PID=$!
  PIDS+=("$OURS_PID")
  local i
  for i in $(seq 1 100); do
    kill -0 "$OURS_PID" 2>/dev/null || { cat "$TMP/ours-$port.log" >&2; die "our server exited"; }
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/livez" || true)" = 200 ] && return
    sleep 0.1
  done
  die "our server does not answer on port $port"
}

OURS_PORT=$(free_port)
start_ours "$OURS_PORT" 1h
# The pages as ours answers them, for nginx to serve byte for byte.
curl -sf -o "$TMP/www/index.html" "http://127.0.0.1:$OURS_PORT/"
curl -sf -o "$TMP/www$ARTICLE" "http://127.0.0.1:$OURS_PORT$ARTICLE"
# Its compressed answers, for gzip_static and brotli_static.
for enc in gzip br; do
  ext=gz
  [ "$enc" = br ] && ext=br
  got=$(curl -sf -H "Accept-Encoding: $enc" -o "$TMP/www$ARTICLE.$ext" -w '%header{content-encoding}' \
    "http://127.0.0.1:$OURS_PORT$ARTICLE")
  [ "$got" = "$enc" ] || die "the article page in $enc came back with Content-Encoding '$got'"
done
chmod -R a+rX "$TMP"
echo "    main page $(stat -c %s "$TMP/www/index.html") B, article page $(stat -c %s "$TMP/www$ARTICLE") B"

NGINX_PORT=$(free_port)
cat >"$TMP/nginx/nginx.conf" <<EOF
load_module $BROTLI_MODULE;
daemon off;
master_process on;
worker_processes 2;
pid $TMP/nginx/nginx.pid;
error_log $TMP/nginx/error.log warn;
events { worker_connections 2048; }
http {
  types { text/html html; }
  default_type text/html;
  charset utf-8;
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 1000000;
  gzip off;
  gzip_static on;
  brotli_static on;
  gzip_vary on;
  client_body_temp_path $TMP/nginx/body;
  proxy_temp_path $TMP/nginx/proxy;
  fastcgi_temp_path $TMP/nginx/fastcgi;
  uwsgi_temp_path $TMP/nginx/uwsgi;
  scgi_temp_path $TMP/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $TMP/www;
  }
}
EOF
taskset -c "$SERVER_CPUS" "$NGINX" -p "$TMP/nginx" -e "$TMP/nginx/error.log" -c "$TMP/nginx/nginx.conf" \
  >"$TMP/nginx/stdout.log" 2>&1 &
NGINX_PID=$!
PIDS+=("$NGINX_PID")
for path in / "$ARTICLE"; do
  for port in "$OURS_PORT" "$NGINX_PORT"; do
    for i in $(seq 1 50); do
      curl -sf -o "$TMP/check" "http://127.0.0.1:$port$path" && break
      sleep 0.1
    done
    want="$TMP/www$path"
    [ "$path" = / ] && want="$TMP/www/index.html"
    cmp -s "$TMP/check" "$want" || die "127.0.0.1:$port$path does not answer the saved bytes"
  done
done
for ext in gz br; do
  enc=gzip
  [ "$ext" = br ] && enc=br
  for port in "$OURS_PORT" "$NGINX_PORT"; do
    got=$(curl -sf -H "Accept-Encoding: $enc" -o "$TMP/check" -w '%header{content-encoding}' \
      "http://127.0.0.1:$port$ARTICLE")
    [ "$got" = "$enc" ] && cmp -s "$TMP/check" "$TMP/www$ARTICLE.$ext" ||
      die "127.0.0.1:$port$ARTICLE does not answer the saved $enc bytes"
  done
done
echo "    ours on $OURS_PORT (pid $OURS_PID), nginx on $NGINX_PORT (pid $NGINX_PID), both on cores $SERVER_CPUS; wrk on $LOAD_CPUS"

tree_pids() {
  local p=$1
  echo "$p"
  cat /proc/"$p"/task/*/children 2>/dev/null | tr ' ' '\n' | grep . || true
}
# The largest summed VmRSS (KiB) of a process tree, sampled every 100 ms, kept in $2.
sample_rss() {
  local root=$1 out=$2 peak=0 rss files p
  while :; do
    files=()
    for p in $(tree_pids "$root"); do files+=("/proc/$p/status"); done
    rss=$(awk '/^VmRSS:/ {r += $2} END {print r + 0}' "${files[@]}" 2>/dev/null || echo 0)
    if [ "$rss" -gt "$peak" ]; then peak=$rss; echo "$rss" >"$out.new" && mv "$out.new" "$out"; fi
    sleep 0.1
  done
}

# wrk's percentile line ("50%", "99%") in milliseconds.
pct() {
  awk -v want="$2" '$1 == want {
    v = $2; u = v; sub(/^[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
    f = (u == "us") ? 0.001 : (u == "ms") ? 1 : (u == "s") ? 1000 : (u == "m") ? 60000 : 0
    printf "%.3f", v * f }' "$1"
}

# One measured run: NAME PID URL CONNECTIONS [HEADER]; appends "rps p50 p99 rssMiB" to
# $TMP/NAME.runs.
run() {
  local name=$1 pid=$2 url=$3 conns=$4 threads sampler out
  local header=()
  [ -n "${5:-}" ] && header=(-H "$5")
  threads=$((conns < 256 ? 2 : 4))
  out="$TMP/$name.wrk"
  taskset -c "$LOAD_CPUS" wrk -t"$threads" -c"$conns" -d"$WARMUP" "${header[@]}" "$url" >/dev/null
  echo 0 >"$TMP/$name.rss"
  sample_rss "$pid" "$TMP/$name.rss" &
  sampler=$!
  # wrk's CPU share of its cores, to see that the client was not what limited the run.
  /usr/bin/time -f %P -o "$out.cpu" taskset -c "$LOAD_CPUS" \
    wrk -t"$threads" -c"$conns" -d"$DURATION" --latency "${header[@]}" "$url" >"$out"
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  kill -0 "$pid" 2>/dev/null || die "$name died under load"
  if [ -z "${RUN_ANY_STATUS:-}" ] && grep -q 'Non-2xx' "$out"; then
    cat "$out" >&2
    die "$name answered non-2xx responses"
  fi
  printf '%s %s %s %s\n' "$(awk '/^Requests\/sec:/ {print $2}' "$out")" "$(pct "$out" 50%)" \
    "$(pct "$out" 99%)" "$(awk '{printf "%.1f", $1 / 1024}' "$TMP/$name.rss")" >>"$TMP/$name.runs"
  printf '    %-22s %10s req/s  p50 %8s ms  p99 %8s ms  RSS %6s MiB  wrk %s%% of its cores\n' "$name" \
    $(tail -n 1 "$TMP/$name.runs") "$(awk -v n="$(taskset -c "$LOAD_CPUS" nproc)" \
    '{ sub(/%/, ""); printf "%d", $1 / n }' "$out.cpu")"
}

# The median of column $2 of file $1.
median() { awk -v c="$2" '{print $c}' "$1" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# Ours and nginx alternated, the order swapped every round: NAME PATH CONNECTIONS [HEADER].
alternate() {
  local name=$1 path=$2 conns=$3 header=${4:-} round who order
  for round in $(seq 1 "$ROUNDS"); do
    if [ $((round % 2)) -eq 1 ]; then order="ours nginx"; else order="nginx ours"; fi
    for who in $order; do
      if [ "$who" = ours ]; then
        run "ours-$name-$conns" "$OURS_PID" "http://127.0.0.1:$OURS_PORT$path" "$conns" "$header"
      else
        run "nginx-$name-$conns" "$NGINX_PID" "http://127.0.0.1:$NGINX_PORT$path" "$conns" "$header"
      fi
    done
  done
}

CASES=()
if part cached; then
  step "Cached pages: ours and nginx alternated, $ROUNDS rounds of $DURATION"
  for page in article main; do
    path=$ARTICLE
    [ "$page" = main ] && path=/
    for conns in $CONNS; do
      alternate "$page" "$path" "$conns"
      CASES+=("$page $conns")
    done
  done
fi

if part encoded; then
  step "Compressed pages: the article page in gzip and br, ours and nginx (gzip_static, brotli_static) alternated"
  for enc in gzip br; do
    for conns in $CONNS; do
      alternate "article-$enc" "$ARTICLE" "$conns" "Accept-Encoding: $enc"
      CASES+=("article-$enc $conns")
    done
  done

  step "Bytes on the wire per page (head + body), as ours answers them"
  printf '    %-42s %16s %16s %16s\n' page identity gzip br
  for path in / "$ARTICLE" "$TAG" /en; do
    line=()
    for enc in identity gzip br; do
      line+=("$(curl -sf -H "Accept-Encoding: $enc" -o /dev/null -w '%{size_header} + %{size_download}' \
        "http://127.0.0.1:$OURS_PORT$path")")
    done
    printf '    %-42s %16s %16s %16s\n' "$path" "${line[@]}"
  done

  step "A page that is not kept (the not-found page): compressing it on the fly against serving it"
  curl -s -o "$TMP/not-found.html" "http://127.0.0.1:$OURS_PORT/no-such-page"
  for round in $(seq 1 "$ROUNDS"); do
    RUN_ANY_STATUS=1 run "not-found-64" "$OURS_PID" "http://127.0.0.1:$OURS_PORT/no-such-page" 64
  done
  cpu_us=$(awk -v r="$(median "$TMP/not-found-64.runs" 1)" -v c="$(taskset -c "$SERVER_CPUS" nproc)" \
    'BEGIN { printf "%.1f", c * 1e6 / r }')
  echo "    serving it: $(median "$TMP/not-found-64.runs" 1) req/s on $(taskset -c "$SERVER_CPUS" nproc) cores, ${cpu_us} us of CPU per request"
  echo "    compressing it ($(stat -c %s "$TMP/not-found.html") B) and, for scale, the article page ($(stat -c %s "$TMP/www$ARTICLE") B), one core:"
  taskset -c "${SERVER_CPUS%%,*}" "$ROOT/build/release/bench/bench_compress" "$TMP/not-found.html" \
    "$TMP/www$ARTICLE" | awk -v per="$cpu_us" '{
      n = split($1, p, "/"); printf "      %-26s %-7s %7d B %9.1f us  (%.2fx a request)\n", p[n], $2, $3, $4, $4 / per }'
fi

if part blocked; then
  step "Blocked handlers: LOCK TABLES article WRITE held while $BLOCKED connections wait on uncached requests"
  run "unblocked-article-64" "$OURS_PID" "http://127.0.0.1:$OURS_PORT$ARTICLE" 64
  # Its session is killed afterwards, which ends the client with an error of its own.
  mariadb_sql "$TMP/db" folionet -e "LOCK TABLES article WRITE; SELECT SLEEP(3600);" >/dev/null 2>&1 &
  LOCK_PID=$!
  PIDS+=("$LOCK_PID")
  sleep 0.5
  # An address no article has: never cached, so every request reads the locked table.
  taskset -c "$LOAD_CPUS" wrk -t2 -c"$BLOCKED" -d3600s --timeout 60s \
    "http://127.0.0.1:$OURS_PORT/article/waiting-on-the-lock" >/dev/null 2>&1 &
  WAITERS_PID=$!
  PIDS+=("$WAITERS_PID")
  sleep 1
  code=$(curl -s -m 2 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$OURS_PORT/article/also-waiting" || true)
  [ "$code" = 000 ] || die "an uncached request did not wait on the lock (answered $code)"
  echo "    an uncached request is still waiting after 2 s: blocked as intended"
  for round in $(seq 1 "$ROUNDS"); do
    run "blocked-article-64" "$OURS_PID" "http://127.0.0.1:$OURS_PORT$ARTICLE" 64
  done
  kill "$WAITERS_PID" "$LOCK_PID" 2>/dev/null || true
  wait "$WAITERS_PID" "$LOCK_PID" 2>/dev/null || true
  mariadb_sql "$TMP/db" -e "SELECT id FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT SLEEP%'" -N |
    while read -r id; do mariadb_sql "$TMP/db" -e "KILL $id" || true; done
  for round in $(seq 2 "$ROUNDS"); do
    run "unblocked-article-64" "$OURS_PID" "http://127.0.0.1:$OURS_PORT$ARTICLE" 64
  done
fi

# The database's count of executed prepared statements.
executed() {
  mariadb_sql "$TMP/db" -N -e "SHOW GLOBAL STATUS LIKE 'Com_stmt_execute'" | awk '{print $2}'
}
# The bare client on the server cores: "sets/s p50 p99" appended to $TMP/NAME.runs.
bare() {
  local name=$1
  shift
  BARE_HOST=127.0.0.1 BARE_PORT="$(cat "$TMP/db/port")" BARE_USER=folionet_bench \
    BARE_PASSWORD="$DB_PASSWORD" BARE_DATABASE=${BARE_DATABASE:-folionet} \
    taskset -c "$SERVER_CPUS" "$BARE" "$@" | awk '{print $1, $2, $3}' >>"$TMP/$name.runs"
  printf '    %-22s %10s sets/s p50 %8s ms  p99 %8s ms\n' "$name" $(tail -n 1 "$TMP/$name.runs")
}

if part uncached; then
  step "Uncached: CACHE_DEFAULT_EXPIRATION=0, every article request reads the database; beside it the page's three statements from a bare client ($POOL connections, on the server cores)"
  kill "$OURS_PID"
  wait "$OURS_PID" 2>/dev/null || true
  UNCACHED_PORT=$(free_port)
  start_ours "$UNCACHED_PORT" 0
  secs=$(awk -v d="$DURATION" 'BEGIN { sub(/s$/, "", d); print d }')
  for round in $(seq 1 "$ROUNDS"); do
    if [ $((round % 2)) -eq 1 ]; then order="ours bare"; else order="bare ours"; fi
    for who in $order; do
      if [ "$who" = ours ]; then
        before=$(executed)
        run "uncached-article-64" "$OURS_PID" "http://127.0.0.1:$UNCACHED_PORT$ARTICLE" 64
        # Requests that miss one key at once share its read: the statements each request cost
        # (the warm-up run counted at the measured rate).
        awk -v e="$(($(executed) - before))" -v r="$(tail -n 1 "$TMP/uncached-article-64.runs" | cut -d' ' -f1)" \
          -v d="$DURATION" -v w="$WARMUP" 'BEGIN { sub(/s$/, "", d); sub(/s$/, "", w)
            printf "%.2f\n", e / (r * (d + w)) }' >>"$TMP/uncached-statements.runs"
      else
        bare "bare-page-$POOL" page "${ARTICLE#/article/}" 1 "$POOL" "$secs"
      fi
    done
  done
fi

if part walk; then
  step "Cold walk: $WALK_ARTICLES articles, each requested once in random order (64 connections), a fresh server with the default lifetime (5m) each round; beside it the article statement for each from a bare client"
  mariadb_sql "$TMP/db" -e "CREATE DATABASE folionet_walk CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
    GRANT SELECT ON folionet_walk.* TO 'folionet_bench'@'127.0.0.1'"
  mariadb_sql "$TMP/db" folionet_walk <db/schema.sql
  mariadb_sql "$TMP/db" folionet_walk <db/demo.sql
  # Copies of the demo article as the only articles, each with two tags.
  mariadb_sql "$TMP/db" folionet_walk -e "DELETE FROM article_tag; DELETE FROM article;
    INSERT INTO article (url, publish_time, title, image, text, preview_text, meta_keywords,
      meta_desc, is_active, language)
      SELECT CONCAT('walk-', s.seq), '2024-01-01' + INTERVAL s.seq MINUTE,
        CONCAT(a.title, ' ', s.seq), a.image, a.text, a.preview_text, a.meta_keywords,
        a.meta_desc, TRUE, 1
      FROM seq_1_to_${WALK_ARTICLES} s, folionet.article a WHERE a.url = '${ARTICLE#/article/}';
    INSERT INTO article_tag (article_id, tag_id)
      SELECT a.id, t.id FROM article a, tag t WHERE t.id IN (1, 2);"
  seq 1 "$WALK_ARTICLES" | shuf --random-source=<(yes) | sed 's/^/walk-/' >"$TMP/walk.urls"
  sed 's|^|/article/|' "$TMP/walk.urls" >"$TMP/walk.paths"
  kill "$OURS_PID" 2>/dev/null || true
  wait "$OURS_PID" 2>/dev/null || true
  for round in $(seq 1 "$ROUNDS"); do
    if [ $((round % 2)) -eq 1 ]; then order="ours bare"; else order="bare ours"; fi
    for who in $order; do
      if [ "$who" = ours ]; then
        WALK_PORT=$(free_port)
        start_ours "$WALK_PORT" 5m folionet_walk
        taskset -c "$LOAD_CPUS" "$CONNS_HELPER" walk "$WALK_PORT" 64 "$TMP/walk.paths" |
          awk '{print $1, $2, $3}' >>"$TMP/walk-ours.runs"
        printf '    %-22s %10s req/s  p50 %8s ms  p99 %8s ms\n' walk-ours $(tail -n 1 "$TMP/walk-ours.runs")
        kill "$OURS_PID"
        wait "$OURS_PID" 2>/dev/null || true
      else
        BARE_DATABASE=folionet_walk bare walk-bare walk "$TMP/walk.urls" 1 "$POOL"
      fi
    done
  done
fi

echo
echo "Medians of $ROUNDS runs of $DURATION; servers on cores $SERVER_CPUS, wrk on $LOAD_CPUS; $(nproc) cores,"
echo "load average of the machine at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ ${#CASES[@]} -gt 0 ]; then
  printf '%-14s %5s | %10s %10s %6s | %8s %8s %6s | %8s %8s %6s | %7s %7s\n' page conns \
    "ours rps" "nginx rps" ratio "ours p50" "ngx p50" ratio "ours p99" "ngx p99" ratio "RSS MiB" "nginx"
  for c in "${CASES[@]}"; do
    read -r page conns <<<"$c"
    o="$TMP/ours-$page-$conns.runs" n="$TMP/nginx-$page-$conns.runs"
    printf '%-14s %5s | %10s %10s %6s | %8s %8s %6s | %8s %8s %6s | %7s %7s\n' "$page" "$conns" \
      "$(median "$o" 1)" "$(median "$n" 1)" "$(ratio "$(median "$o" 1)" "$(median "$n" 1)")" \
      "$(median "$o" 2)" "$(median "$n" 2)" "$(ratio "$(median "$o" 2)" "$(median "$n" 2)")" \
      "$(median "$o" 3)" "$(median "$n" 3)" "$(ratio "$(median "$o" 3)" "$(median "$n" 3)")" \
      "$(median "$o" 4)" "$(median "$n" 4)"
  done
fi
if part blocked || part uncached || part walk; then
  echo
  printf '%-34s %10s %9s %9s\n' "article page, 64 connections" "req/s" "p50 ms" "p99 ms"
  for name in unblocked-article-64 blocked-article-64 uncached-article-64 "bare-page-$POOL" \
    walk-ours walk-bare; do
    f="$TMP/$name.runs"
    [ -f "$f" ] || continue
    printf '%-34s %10s %9s %9s\n' "$name" "$(median "$f" 1)" "$(median "$f" 2)" "$(median "$f" 3)"
  done
fi
# Per-round ratios of column 1 of two run files, their median and range.
round_ratios() {
  paste -d' ' <(cut -d' ' -f1 "$TMP/$1.runs") <(cut -d' ' -f1 "$TMP/$2.runs") |
    awk '{ printf "%.2f\n", $1 / $2 }' | sort -g |
    awk '{ v[NR] = $1 } END { printf "%s (rounds %s .. %s)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
if part uncached; then
  echo "uncached/bare: req/s over sets/s $(round_ratios uncached-article-64 "bare-page-$POOL");" \
    "statements per request $(median "$TMP/uncached-statements.runs" 1) (3 without shared reads)"
fi
if part walk; then
  echo "cold walk ours/bare: req/s over statements/s $(round_ratios walk-ours walk-bare)"
fi
if part blocked; then
  echo "blocked/unblocked: req/s $(ratio "$(median "$TMP/blocked-article-64.runs" 1)" "$(median "$TMP/unblocked-article-64.runs" 1)"), p99 $(ratio "$(median "$TMP/blocked-article-64.runs" 3)" "$(median "$TMP/unblocked-article-64.runs" 3)")"
fi
