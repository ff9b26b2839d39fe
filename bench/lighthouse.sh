#!/usr/bin/env bash
# Lighthouse's image audits on the main page and an article page whose cover and first text
# image come from the media library, on a phone and on a desktop (its own emulations), against
# the release server on the demo content. Lighthouse 12.2.3 comes from npm into a scratch
# directory (13 wants a newer Node than Debian's), Chromium is Debian's. Prints each page's
# image audits with their scores and the largest image, and fails when one scores under 0.9.
#
#   bench/lighthouse.sh
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BIN=${BENCH_BIN:-$ROOT/build/release/cmd/app/folionet}
PY=/usr/bin/python3

. scripts/lib.sh
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

step "Packages (chromium, Node, Pillow, MariaDB), the release build and Lighthouse 12.2.3"
ensure_packages chromium python3-pil curl "${DB_PACKAGES[@]}"
command -v npm >/dev/null || ensure_packages "${NODE_PACKAGES[@]}"
cmake --preset release >/dev/null
cmake --build --preset release --target folionet -j "$(build_jobs)" | tail -n 1
bench_scratch folionet-lighthouse
mkdir -p "$TMP/lh" "$TMP/run"
(cd "$TMP/lh" && npm i -E lighthouse@12.2.3 --no-audit --no-fund --loglevel=error >/dev/null)
# Its trace engine reads a field of the frame reporter that Chromium 156 no longer writes
# (used for the filmstrip's timing only); without this the LCP audits end in an error.
sed -i 's|beginEvent.args.chrome_frame_reporter.frame_sequence|beginEvent.args?.chrome_frame_reporter?.frame_sequence|' \
  "$TMP/lh/node_modules/@paulirish/trace_engine/models/trace/handlers/ScreenshotsHandler.js"

step "A throwaway MariaDB with the demo content, and the server with a media library"
bench_database --innodb-buffer-pool-size=64M
mariadb_sql "$TMP/db" folionet <db/demo.sql
mariadb_sql "$TMP/db" -e "GRANT INSERT, UPDATE, DELETE ON folionet.* TO 'folionet_bench'@'127.0.0.1'"
mariadb_sql "$TMP/db" folionet -e "INSERT INTO user (username, password) VALUES ('owner',
  '\$2a\$04\$PvLklcv19ciiZtFP0SANfOLI3zYZRCkQpWrlDBSvqHAnvD/22pnR6')"
PORT=$(free_port)
(cd "$TMP/run" && exec env APP_PORT="$PORT" APP_STATIC_PATH="$ROOT/static" \
  APP_TEMPLATES_PATH="$ROOT/templates" CACHE_DEFAULT_EXPIRATION=1h STATIC_MAX_AGE=8760h \
  STATIC_PRECOMPRESSED=true DB_HOST=127.0.0.1 DB_PORT="$(cat "$TMP/db/port")" DB_USER=folionet_bench \
  DB_PASSWORD="$DB_PASSWORD" DB_NAME=folionet JWT_SECRET_KEY="bench-$(random_text 32)" JWT_COOKIE=jwt \
  JWT_LIFETIME=2h MEDIA_PATH="$TMP/media" "$BIN" >"$TMP/ours.log" 2>&1) &
PIDS+=($!)
BASE=http://127.0.0.1:$PORT
for i in $(seq 1 100); do
  [ "$(curl -s -o /dev/null -w '%{http_code}' "$BASE/livez" || true)" = 200 ] && break
  sleep 0.1
done

step "A photo uploaded, the cover and the first image of the newest article"
"$PY" - "$TMP/photo.jpg" <<'EOF'
import sys
from PIL import Image, ImageFilter
w, h = 4000, 3000
base = Image.linear_gradient("L").resize((w, h))
g = base.transpose(Image.Transpose.ROTATE_90).resize((w, h))
b = Image.effect_noise((w, h), 40).filter(ImageFilter.GaussianBlur(1.5))
img = Image.blend(Image.merge("RGB", (base, g, b)), Image.effect_noise((w, h), 18).convert("RGB"), 0.18)
img.save(sys.argv[1], quality=90)
EOF
curl -s -o /dev/null -c "$TMP/jar" -d 'username=owner&password=owner-secret' "$BASE/admin/login"
[ "$(curl -s -b "$TMP/jar" -o /dev/null -w '%{http_code}' -F "file=@$TMP/photo.jpg" "$BASE/admin/media/upload")" = 302 ] ||
  die "the upload was not taken"
HASH=$(mariadb_sql "$TMP/db" folionet -N -e "SELECT hash FROM media")
URL=$(mariadb_sql "$TMP/db" folionet -N -e \
  "SELECT url FROM article WHERE language = 1 AND is_active ORDER BY publish_time DESC LIMIT 1")
mariadb_sql "$TMP/db" folionet -e "UPDATE article SET image = '/media/$HASH-1600.jpg',
  text = CONCAT('<p><img src=\"/media/$HASH-1600.jpg\" alt=\"\"></p>', text) WHERE url = '$URL' AND language = 1"

step "Lighthouse, mobile and desktop, on / and /article/$URL"
fail=0
for form in mobile desktop; do
  for page in / "/article/$URL"; do
    extra=()
    [ "$form" = desktop ] && extra=(--preset=desktop)
    out="$TMP/lh/report.json"
    "$TMP/lh/node_modules/.bin/lighthouse" "$BASE$page" "${extra[@]}" --chrome-path="$(command -v chromium)" \
      --chrome-flags="--headless --no-sandbox --disable-gpu" --only-categories=performance,best-practices \
      --output=json --output-path="$out" --quiet
    "$PY" - "$out" "$form $page" <<'EOF' || fail=1
import json, sys
r = json.load(open(sys.argv[1]))
ids = ["uses-responsive-images", "offscreen-images", "unsized-images", "image-aspect-ratio",
       "image-size-responsive", "modern-image-formats", "uses-optimized-images",
       "efficient-animated-content", "lcp-lazy-loaded", "prioritize-lcp-image"]
bad = []
print(f"{sys.argv[2]} (Lighthouse {r['lighthouseVersion']}, performance {r['categories']['performance']['score']})")
for i in ids:
    a = r["audits"].get(i)
    if a is None:
        continue
    print(f"    {i:28} {a['score']!s:5} {a['scoreDisplayMode']}")
    if a["scoreDisplayMode"] == "error" or (a["score"] is not None and a["score"] < 0.9):
        bad.append(i)
lcp = r["audits"]["largest-contentful-paint-element"]
node = lcp.get("details", {}).get("items", [{}])[0].get("items", [{}])[0].get("node", {})
print(f"    largest: {node.get('snippet', '?')[:120]}")
sys.exit(1 if bad else 0)
EOF
  done
done
[ "$fail" = 0 ] || die "an image audit failed"
echo "every image audit passed"
