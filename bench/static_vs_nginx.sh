#!/usr/bin/env bash
# Static file throughput, tail latency and peak memory of our release server against nginx,
# both serving the same directory on loopback, loaded one after the other by wrk with the
# same settings. Prints the figures and the ratios ours/nginx.
#
#   BENCH_DURATION=10s BENCH_CONNECTIONS=64 BENCH_THREADS=2 bench/static_vs_nginx.sh
#   BENCH_FILE=index.html bench/static_vs_nginx.sh     # the ~20 KiB page instead of the CSS
set -euo pipefail
cd "$(dirname "$0")/.."

DURATION=${BENCH_DURATION:-10s}
CONNECTIONS=${BENCH_CONNECTIONS:-64}
THREADS=${BENCH_THREADS:-2}
WARMUP=${BENCH_WARMUP:-2s}
FILE=${BENCH_FILE:-bench.css}
BIN=$PWD/build/release/cmd/app/folionet

. scripts/lib.sh  # ensure_packages and the throwaway MariaDB helpers
step() { printf '==> %s\n' "$*"; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

step "Checking packages (wrk, nginx-light)"
missing=()
for p in wrk nginx-light; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "    installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "    all present"
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || die "nginx not found"

step "Building the release server (build/release, target folionet)"
cmake --preset release >/dev/null
cmake --build --preset release --target folionet
[ -x "$BIN" ] || die "$BIN was not built"

TMP=$(mktemp -d /tmp/folionet-bench.XXXXXX)
PIDS=()
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  mariadb_stop "$TMP/db"
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "Writing the static files to $TMP/www"
mkdir -p "$TMP/www" "$TMP/run" "$TMP/nginx"
{
  i=0
  for part in header nav main article aside footer card button badge table code quote figure form; do
    i=$((i + 1))
    printf '.site-%s {\n  display: flex;\n  margin: 0 auto;\n  padding: %drem %drem;\n' "$part" "$((i % 3 + 1))" "$((i % 4 + 1))"
    printf '  color: #%02x%02x%02x;\n  background: linear-gradient(180deg, #fafafa 0%%, #f0f0f0 100%%);\n' \
      "$((i * 17 % 256))" "$((i * 29 % 256))" "$((i * 41 % 256))"
    printf '  font: 400 1rem/1.6 "Source Serif", Georgia, serif;\n  border-radius: %dpx;\n}\n' "$((i % 5 + 2))"
    printf '.site-%s:hover, .site-%s:focus-visible {\n  outline: 2px solid #3a6ea5;\n  transition: color .2s ease-in-out;\n}\n' "$part" "$part"
    printf '@media (max-width: 40em) {\n  .site-%s { padding: .5rem; font-size: .95rem; }\n}\n\n' "$part"
  done
} | head -c 4000 >"$TMP/www/bench.css"
# Pad with a comment to exactly 4 KiB.
pad=$((4096 - $(stat -c %s "$TMP/www/bench.css") - 6))
printf '\n/*%*s*/\n' "$pad" '' >>"$TMP/www/bench.css"
{
  printf '<!doctype html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n<title>Notes</title>\n'
  printf '<link rel="stylesheet" href="/bench.css">\n</head>\n<body>\n<header class="site-header"><h1>Notes</h1></header>\n<main class="site-main">\n'
  for i in $(seq 1 56); do
    printf '<article class="site-article">\n<h2><a href="/posts/%d">Post number %d</a></h2>\n' "$i" "$i"
    printf '<p>Some thoughts written down on a quiet evening, about the small tools that make a day of work go\n'
    printf 'smoother, the books read on the train and the long walks that put a problem in its place.</p>\n'
    printf '<p>Read more in part %d of the series, or leave a comment below.</p>\n</article>\n' "$i"
  done
  printf '</main>\n<footer class="site-footer">Written by hand.</footer>\n</body>\n</html>\n'
} >"$TMP/www/index.html"
# nginx workers run as an unprivileged user when started as root.
chmod -R a+rX "$TMP"
[ -f "$TMP/www/$FILE" ] || die "BENCH_FILE must be bench.css or index.html, not $FILE"
echo "    bench.css $(stat -c %s "$TMP/www/bench.css") B, index.html $(stat -c %s "$TMP/www/index.html") B"

free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}
OURS_PORT=$(free_port)
NGINX_PORT=$(free_port)
[ "$OURS_PORT" != "$NGINX_PORT" ] || NGINX_PORT=$(free_port)

cat >"$TMP/nginx/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes auto;
pid $TMP/nginx/nginx.pid;
error_log $TMP/nginx/error.log warn;
events { worker_connections $((CONNECTIONS > 960 ? CONNECTIONS + 64 : 1024)); }
http {
  types { text/css css; text/html html; }
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 1000000;
  gzip off;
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

# The server reads its languages at start: a throwaway MariaDB with the schema, reached by an
# account that may only read it.
step "Starting a throwaway MariaDB in $TMP/db"
ensure_packages "${DB_PACKAGES[@]}"
mariadb_start "$TMP/db" --innodb-buffer-pool-size=64M
mariadb_sql "$TMP/db" -e "CREATE DATABASE folionet CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
mariadb_sql "$TMP/db" folionet <db/schema.sql
DB_PASSWORD="b@nch:$(random_text 16)"
mariadb_account "$TMP/db" folionet_bench "$DB_PASSWORD" "SELECT ON folionet.*"

step "Starting ours on 127.0.0.1:$OURS_PORT and nginx on 127.0.0.1:$NGINX_PORT"
# An empty working directory, so no stray .env is read.
(cd "$TMP/run" && exec env APP_PORT="$OURS_PORT" APP_STATIC_PATH="$TMP/www" \
  BASIC_AUTH_USER=bench BASIC_AUTH_PASSWORD=bench DB_HOST=127.0.0.1 DB_PORT="$(cat "$TMP/db/port")" \
  DB_USER=folionet_bench DB_PASSWORD="$DB_PASSWORD" DB_NAME=folionet "$BIN" >"$TMP/ours.log" 2>&1) &
OURS_PID=$!
PIDS+=("$OURS_PID")
"$NGINX" -p "$TMP/nginx" -e "$TMP/nginx/error.log" -c "$TMP/nginx/nginx.conf" >"$TMP/nginx/stdout.log" 2>&1 &
NGINX_PID=$!
PIDS+=("$NGINX_PID")

# Waits until the server answers 200 with the file's exact bytes.
check() {
  local name=$1 pid=$2 port=$3 logfile=$4 i
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || { cat "$logfile" >&2; die "$name exited before answering"; }
    if [ "$(curl -s -o "$TMP/$name.body" -w '%{http_code}' "http://127.0.0.1:$port/$FILE" || true)" = 200 ]; then
      cmp -s "$TMP/$name.body" "$TMP/www/$FILE" || die "$name answered 200 but with other bytes than $FILE"
      echo "    $name: 200, $(stat -c %s "$TMP/$name.body") B"
      return
    fi
    sleep 0.1
  done
  cat "$logfile" >&2
  die "$name does not answer 200 for /$FILE on port $port"
}
check ours "$OURS_PID" "$OURS_PORT" "$TMP/ours.log"
check nginx "$NGINX_PID" "$NGINX_PORT" "$TMP/nginx/error.log"

# The server's processes: the nginx master and its workers, or our single process.
tree_pids() {
  local p=$1
  echo "$p"
  cat /proc/"$p"/task/*/children 2>/dev/null | tr ' ' '\n' | grep . || true
}
# Samples the summed VmRSS and Pss (KiB) of a process tree every 100 ms and keeps the largest
# of each in "$out.rss" and "$out.pss". Summed RSS counts pages the nginx processes share once
# per process; Pss splits them among the sharers.
sample_mem() {
  local root=$1 out=$2 peak_rss=0 peak_pss=0 rss pss files p
  while :; do
    files=()
    for p in $(tree_pids "$root"); do files+=("/proc/$p/status" "/proc/$p/smaps_rollup"); done
    read -r rss pss < <(awk '/^VmRSS:/ {r += $2} /^Pss:/ {s += $2} END {print r + 0, s + 0}' "${files[@]}" 2>/dev/null) || true
    rss=${rss:-0} pss=${pss:-0}
    if [ "$rss" -gt "$peak_rss" ]; then peak_rss=$rss; echo "$rss" >"$out.rss.new" && mv "$out.rss.new" "$out.rss"; fi
    if [ "$pss" -gt "$peak_pss" ]; then peak_pss=$pss; echo "$pss" >"$out.pss.new" && mv "$out.pss.new" "$out.pss"; fi
    sleep 0.1
  done
}

# Runs warm-up and measured load against one server; leaves wrk's output and the peak memory in $TMP.
load() {
  local name=$1 pid=$2 port=$3 url sampler
  url="http://127.0.0.1:$port/$FILE"
  step "Warming up $name ($WARMUP)"
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"$WARMUP" "$url" >/dev/null
  step "Loading $name: wrk -t$THREADS -c$CONNECTIONS -d$DURATION --latency $url"
  echo 0 >"$TMP/$name.rss"
  echo 0 >"$TMP/$name.pss"
  sample_mem "$pid" "$TMP/$name" &
  sampler=$!
  PIDS+=("$sampler")
  wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency "$url" >"$TMP/$name.wrk"
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  kill -0 "$pid" 2>/dev/null || die "$name died under load"
  grep -E 'Requests/sec|99%|Socket errors|Non-2xx' "$TMP/$name.wrk" | sed 's/^ */    /'
  if grep -q 'Non-2xx' "$TMP/$name.wrk"; then die "$name answered non-2xx responses under load"; fi
}
load ours "$OURS_PID" "$OURS_PORT"
load nginx "$NGINX_PID" "$NGINX_PORT"

rps() { awk '/^Requests\/sec:/ {print $2}' "$TMP/$1.wrk"; }
# wrk prints the 99th percentile with a unit (us, ms, s, m); in milliseconds.
p99() {
  awk '$1 == "99%" {
    v = $2; u = v; sub(/^[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
    f = (u == "us") ? 0.001 : (u == "ms") ? 1 : (u == "s") ? 1000 : (u == "m") ? 60000 : 0
    printf "%.3f", v * f }' "$TMP/$1.wrk"
}
mib() { awk -v k="$(cat "$TMP/$1")" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

OURS_RPS=$(rps ours) NGINX_RPS=$(rps nginx)
OURS_P99=$(p99 ours) NGINX_P99=$(p99 nginx)
OURS_RSS=$(mib ours.rss) NGINX_RSS=$(mib nginx.rss)
OURS_PSS=$(mib ours.pss) NGINX_PSS=$(mib nginx.pss)
for v in "$OURS_RPS" "$NGINX_RPS" "$OURS_P99" "$NGINX_P99" "$OURS_RSS" "$NGINX_RSS" "$OURS_PSS" "$NGINX_PSS"; do
  awk -v x="$v" 'BEGIN { exit !(x > 0) }' || die "a figure came out zero or empty; see the wrk output above"
done

echo
echo "GET /$FILE ($(stat -c %s "$TMP/www/$FILE") B), wrk -t$THREADS -c$CONNECTIONS -d$DURATION, $(nproc) cores, nginx: $(tree_pids "$NGINX_PID" | wc -l) processes"
printf '%-16s %14s %14s %14s\n' "" "ours" "nginx" "ours/nginx"
printf '%-16s %14s %14s %14s\n' "requests/s" "$OURS_RPS" "$NGINX_RPS" "$(ratio "$OURS_RPS" "$NGINX_RPS")"
printf '%-16s %14s %14s %14s\n' "p99 latency ms" "$OURS_P99" "$NGINX_P99" "$(ratio "$OURS_P99" "$NGINX_P99")"
printf '%-16s %14s %14s %14s\n' "peak RSS MiB" "$OURS_RSS" "$NGINX_RSS" "$(ratio "$OURS_RSS" "$NGINX_RSS")"
printf '%-16s %14s %14s %14s\n' "peak PSS MiB" "$OURS_PSS" "$NGINX_PSS" "$(ratio "$OURS_PSS" "$NGINX_PSS")"
