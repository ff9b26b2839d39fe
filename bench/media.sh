#!/usr/bin/env bash
# The media library under load. Our release server runs on the demo content of a throwaway
# MariaDB with a scratch MEDIA_PATH, pinned to BENCH_SERVER_CPUS (its serving threads and the
# library's two workers share them); curl, wrk and the helpers run on BENCH_LOAD_CPUS.
#
#   1. upload: a 12-megapixel JPEG of a phone (4000 x 3000 stored, EXIF orientation 6, GPS),
#      from the first byte sent to the answer, which comes once the last size is written and
#      its row added; BENCH_UPLOADS (5) uploads of distinct bytes, one at a time; the median
#      and the range, and the server's peak RSS during each (VmHWM, reset before each) beside
#      its RSS before;
#   2. cached pages beside uploads: wrk on the cached main page for BENCH_DURATION, with no
#      upload under way and with four uploads made all along (each loop uploads again when
#      its last ends), the order swapped every round, BENCH_ROUNDS rounds; requests/s and p99
#      and the per-round ratio with uploads / without;
#   3. a served 960 px variant: wrk on /media/HASH-960.jpg of ours and of nginx serving the
#      same file from the same directory on the same CPUs (the set-up of serving_vs_nginx.sh:
#      one worker per CPU, pinned, sendfile, open_file_cache, no access log, the same
#      Cache-Control), alternated, at 64 connections.
#
#   bench/media.sh
#   BENCH_SERVER_CPUS=9,10 BENCH_LOAD_CPUS=11-14 BENCH_ROUNDS=5 bench/media.sh
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

SERVER_CPUS=${BENCH_SERVER_CPUS:-9,10}
LOAD_CPUS=${BENCH_LOAD_CPUS:-11-14}
ROUNDS=${BENCH_ROUNDS:-3}
DURATION=${BENCH_DURATION:-8s}
WARMUP=${BENCH_WARMUP:-2s}
UPLOADS=${BENCH_UPLOADS:-5}
THREADS=${BENCH_THREADS:-4}
BIN=${BENCH_BIN:-$ROOT/build/release/cmd/app/folionet}
PY=/usr/bin/python3

. scripts/lib.sh
. bench/nginx.sh
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

step "Packages (wrk, nginx-light, Pillow, MariaDB) and the release build"
ensure_packages wrk nginx-light python3-pil curl "${DB_PACKAGES[@]}"
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
cmake --preset release >/dev/null
cmake --build --preset release --target folionet -j "$(build_jobs)" | tail -n 1
WORKERS=$(awk -F, '{ print NF }' <<<"$SERVER_CPUS")
[[ "$SERVER_CPUS" == *-* ]] && die "give BENCH_SERVER_CPUS as a list (9,10), not a range"

bench_scratch folionet-media-bench
mkdir -p "$TMP/run" "$TMP/media" "$TMP/img" "$TMP/nginx" "$TMP/out"

step "A throwaway MariaDB with the demo content and an owner"
bench_database --innodb-buffer-pool-size=64M
mariadb_sql "$TMP/db" folionet <db/demo.sql
mariadb_sql "$TMP/db" -e "GRANT INSERT, UPDATE, DELETE ON folionet.* TO 'folionet_bench'@'127.0.0.1'"
# The password "owner-secret" as a bcrypt hash of cost 4.
mariadb_sql "$TMP/db" folionet -e "INSERT INTO user (username, password) VALUES ('owner',
  '\$2a\$04\$PvLklcv19ciiZtFP0SANfOLI3zYZRCkQpWrlDBSvqHAnvD/22pnR6')"

step "A phone's 12-megapixel photo, and copies of it with bytes of their own"
# Gradients under grain, as a photo compresses; stored landscape and turned by its EXIF.
"$PY" - "$TMP/img/photo.jpg" <<'EOF'
import sys
from PIL import Image, ImageFilter
w, h = 4000, 3000
base = Image.linear_gradient("L").resize((w, h))
r = base
g = base.transpose(Image.Transpose.ROTATE_90).resize((w, h))
b = Image.effect_noise((w, h), 40).filter(ImageFilter.GaussianBlur(1.5))
img = Image.merge("RGB", (r, g, b))
grain = Image.effect_noise((w, h), 18).convert("RGB")
img = Image.blend(img, grain, 0.18)
exif = Image.Exif()
exif[0x0112] = 6
exif[0x010F] = "PhoneMaker"
exif[0x8825] = {1: "N", 2: (55.0, 45.0, 21.0), 3: "E", 4: (37.0, 37.0, 4.0)}
img.save(sys.argv[1], quality=90, exif=exif.tobytes())
EOF
# A comment segment after the start marker makes each copy's bytes (and so its hash) its own.
copy() {
  "$PY" -c 'import sys
d = open(sys.argv[1], "rb").read()
c = ("copy %s" % sys.argv[3]).encode()
open(sys.argv[2], "wb").write(d[:2] + b"\xff\xfe" + (len(c) + 2).to_bytes(2, "big") + c + d[2:])' \
    "$TMP/img/photo.jpg" "$TMP/img/$1.jpg" "$1"
}
echo "    $(stat -c %s "$TMP/img/photo.jpg") bytes, 4000 x 3000"

PORT=$(free_port)
(cd "$TMP/run" && exec taskset -c "$SERVER_CPUS" env APP_PORT="$PORT" \
  APP_STATIC_PATH="$ROOT/static" APP_TEMPLATES_PATH="$ROOT/templates" CACHE_DEFAULT_EXPIRATION=1h \
  APP_CONNECTIONS_PER_ADDRESS=65535 DB_HOST=127.0.0.1 DB_PORT="$(cat "$TMP/db/port")" \
  DB_USER=folionet_bench DB_PASSWORD="$DB_PASSWORD" DB_NAME=folionet DB_MAX_OPEN_CONNS=10 \
  DB_MAX_IDLE_CONNS=10 JWT_SECRET_KEY="bench-$(random_text 32)" JWT_COOKIE=jwt JWT_LIFETIME=2h \
  MEDIA_PATH="$TMP/media" "$BIN" >"$TMP/ours.log" 2>&1) &
OURS=$!
PIDS+=("$OURS")
for i in $(seq 1 100); do
  kill -0 "$OURS" 2>/dev/null || { cat "$TMP/ours.log" >&2; die "our server exited"; }
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT/livez" || true)" = 200 ] && break
  sleep 0.1
done
BASE=http://127.0.0.1:$PORT
curl -s -o /dev/null -c "$TMP/jar" -d 'username=owner&password=owner-secret' "$BASE/admin/login"
grep -q jwt "$TMP/jar" || die "could not sign in"

# Uploads copy $1 and prints the seconds to its answer; fails unless the library took it.
upload() {
  local out
  out=$(taskset -c "$LOAD_CPUS" curl -s -b "$TMP/jar" -o "$TMP/out/upload.$1" -w '%{http_code} %{time_total}' \
    -H 'Accept: application/json' -F "file=@$TMP/img/$1.jpg;type=image/jpeg" "$BASE/admin/media/upload")
  [ "${out% *}" = 200 ] && grep -q '"ok":true' "$TMP/out/upload.$1" || { cat "$TMP/out/upload.$1" >&2; die "upload $1: $out"; }
  echo "${out#* }"
}
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$OURS/status"; }
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$OURS/status"; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }

step "1. Upload to the last size written: $UPLOADS uploads, one at a time"
copy warm && upload warm >/dev/null  # the first call of libvips loads its modules
for i in $(seq 1 "$UPLOADS"); do
  copy "u$i"
  before=$(rss_kib)
  echo 5 >"/proc/$OURS/clear_refs"
  took=$(upload "u$i")
  echo "$took" >>"$TMP/out/upload.s"
  echo "$before $(peak_kib)" >>"$TMP/out/upload.rss"
  printf '    upload %d: %.2f s, RSS %d MiB before, peak %d MiB\n' "$i" "$took" $((before / 1024)) $(($(peak_kib) / 1024))
done
HASH=$(sed -n 's|.*"src":"/media/\([0-9a-f]*\)-1600.jpg".*|\1|p' "$TMP/out/upload.u1")
[ -n "$HASH" ] || die "no hash in the upload's answer"
FILES=$(ls "$TMP/media" | grep -c "^$HASH-")
echo "    $FILES files of the first upload"

# wrk on $1 for DURATION; prints "req/s p99_ms".
load() {
  taskset -c "$LOAD_CPUS" wrk -t"$THREADS" -c"${2:-64}" -d"$WARMUP" "$1" >/dev/null
  taskset -c "$LOAD_CPUS" wrk -t"$THREADS" -c"${2:-64}" -d"$DURATION" --latency "$1" >"$TMP/out/wrk.txt"
  grep -qE 'Non-2xx|Socket errors' "$TMP/out/wrk.txt" && { cat "$TMP/out/wrk.txt" >&2; die "errors under load on $1"; }
  awk '/^Requests\/sec:/ { rps = $2 }
    $1 == "99%" { v = $2; u = v; sub(/^[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
      p99 = v * ((u == "us") ? 0.001 : (u == "ms") ? 1 : (u == "s") ? 1000 : 60000) }
    END { printf "%.0f %.2f\n", rps, p99 }' "$TMP/out/wrk.txt"
}

step "2. The cached main page, with and without four uploads under way ($ROUNDS rounds of $DURATION)"
curl -s -o /dev/null "$BASE/"  # cached from here on
n=0
for round in $(seq 1 "$ROUNDS"); do
  if [ $((round % 2)) -eq 1 ]; then order="none four"; else order="four none"; fi
  for what in $order; do
    if [ "$what" = none ]; then
      load "$BASE/" >>"$TMP/out/pages.none"
    else
      touch "$TMP/out/uploading"
      loops=()
      for l in 1 2 3 4; do
        (while [ -f "$TMP/out/uploading" ]; do n=$((n + 1)); copy "r$round-$l-$n"; upload "r$round-$l-$n" >>"$TMP/out/busy.s"; rm -f "$TMP/img/r$round-$l-$n.jpg"; done) &
        loops+=($!)
      done
      sleep 1  # all four under way before the load starts
      load "$BASE/" >>"$TMP/out/pages.four"
      rm -f "$TMP/out/uploading"
      for p in "${loops[@]}"; do wait "$p"; done
    fi
  done
  printf '    round %d: none %s | four uploads %s  (req/s p99ms)\n' "$round" \
    "$(tail -n1 "$TMP/out/pages.none")" "$(tail -n1 "$TMP/out/pages.four")"
done

step "3. A served 960 px variant, ours against nginx on CPUs $SERVER_CPUS"
IFS=, read -ra list <<<"$SERVER_CPUS"
NPORT=$(free_port)
cat >"$TMP/nginx/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes $WORKERS;
worker_cpu_affinity $(nginx_cpu_masks "${list[@]}");
pid $TMP/nginx/nginx.pid;
error_log $TMP/nginx/error.log warn;
events { worker_connections 4096; }
http {
  types { image/jpeg jpg; image/webp webp; }
$(nginx_fast_http "$TMP/nginx")
  server {
    listen 127.0.0.1:$NPORT backlog=4096;
    location /media/ { alias $TMP/media/; add_header Cache-Control "public, max-age=31536000, immutable"; }
  }
}
EOF
chmod -R a+rX "$TMP"  # nginx's workers read the files as another user
taskset -c "$SERVER_CPUS" "$NGINX" -p "$TMP/nginx" -e "$TMP/nginx/error.log" -c "$TMP/nginx/nginx.conf" &
PIDS+=($!)
FILE=/media/$HASH-960.jpg
for i in $(seq 1 100); do
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$NPORT$FILE" || true)" = 200 ] && break
  sleep 0.05
done
curl -s "$BASE$FILE" | cmp -s - "$TMP/media/$HASH-960.jpg" || die "ours answered other bytes"
curl -s "http://127.0.0.1:$NPORT$FILE" | cmp -s - "$TMP/media/$HASH-960.jpg" || die "nginx answered other bytes"
for round in $(seq 1 "$ROUNDS"); do
  if [ $((round % 2)) -eq 1 ]; then order="ours nginx"; else order="nginx ours"; fi
  for who in $order; do
    if [ "$who" = ours ]; then load "$BASE$FILE" >>"$TMP/out/file.ours"; else load "http://127.0.0.1:$NPORT$FILE" >>"$TMP/out/file.nginx"; fi
  done
  printf '    round %d: ours %s | nginx %s  (req/s p99ms)\n' "$round" "$(tail -n1 "$TMP/out/file.ours")" "$(tail -n1 "$TMP/out/file.nginx")"
done

# --- the table -------------------------------------------------------------------------------
ratios() { paste "$TMP/out/$1" "$TMP/out/$2" | awk -v c="$3" '{ printf "%.2f\n", $c / $(c + 2) }'; }
row() { printf '%-46s %12s %12s %12s\n' "$@"; }
echo
echo "ours on CPUs $SERVER_CPUS (serving threads and the library's workers), load on $LOAD_CPUS;" \
  "host $(nproc --all) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "photo: $(stat -c %s "$TMP/img/photo.jpg") bytes, 4000 x 3000, $FILES files made of each"
echo
row "upload to the last size written, s" "$(median <"$TMP/out/upload.s")" "range" "$(range <"$TMP/out/upload.s")"
row "  RSS before, MiB" "$(awk '{ print $1 / 1024 }' "$TMP/out/upload.rss" | median)" "" ""
row "  peak RSS during, MiB" "$(awk '{ print $2 / 1024 }' "$TMP/out/upload.rss" | median)" "max" \
  "$(awk '{ print $2 / 1024 }' "$TMP/out/upload.rss" | sort -g | tail -n1)"
row "  with four at once (part 2), s" "$(median <"$TMP/out/busy.s")" "uploads" "$(wc -l <"$TMP/out/busy.s")"
echo
row "cached main page, c=64" "no uploads" "4 uploads" "4 / none"
row "  req/s (median)" "$(awk '{ print $1 }' "$TMP/out/pages.none" | median)" \
  "$(awk '{ print $1 }' "$TMP/out/pages.four" | median)" "$(ratios pages.four pages.none 1 | median)"
row "  req/s ratio per round (range)" "" "" "$(ratios pages.four pages.none 1 | range)"
row "  p99 ms (median)" "$(awk '{ print $2 }' "$TMP/out/pages.none" | median)" \
  "$(awk '{ print $2 }' "$TMP/out/pages.four" | median)" "$(ratios pages.four pages.none 2 | median)"
echo
row "$FILE ($(stat -c %s "$TMP/media/$HASH-960.jpg") B), c=64" "ours" "nginx" "ours/nginx"
row "  req/s (median)" "$(awk '{ print $1 }' "$TMP/out/file.ours" | median)" \
  "$(awk '{ print $1 }' "$TMP/out/file.nginx" | median)" "$(ratios file.ours file.nginx 1 | median)"
row "  req/s ratio per round (range)" "" "" "$(ratios file.ours file.nginx 1 | range)"
row "  p99 ms (median)" "$(awk '{ print $2 }' "$TMP/out/file.ours" | median)" \
  "$(awk '{ print $2 }' "$TMP/out/file.nginx" | median)" "$(ratios file.ours file.nginx 2 | median)"
