#!/usr/bin/env bash
# Makes the compressed siblings of the site's style sheets and SVGs, F.br (brotli 11) and F.gz
# (gzip -9, no name or time stored), which the server sends instead of F to clients that accept
# them when STATIC_PRECOMPRESSED is on. They are kept in the repository: run this after
# changing a file below static/.
#
#   scripts/precompress.sh           make every sibling that is missing or stale
#   scripts/precompress.sh --check   only check: fails, naming them, when any sibling is
#                                    missing, does not decode to its file, or has no file
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

check=false
[ "${1:-}" = --check ] && check=true
command -v brotli >/dev/null || ensure_packages brotli

# The files that get siblings, and the siblings that exist.
mapfile -t files < <(find static -type f \( -name '*.css' -o -name '*.svg' \) | sort)
mapfile -t siblings < <(find static -type f \( -name '*.br' -o -name '*.gz' \) | sort)

# True when sibling $1 decodes to exactly file $2.
current() {
  case "$1" in
    *.br) brotli -dc "$1" 2>/dev/null | cmp -s - "$2" ;;
    *.gz) gzip -dc "$1" 2>/dev/null | cmp -s - "$2" ;;
  esac
}

bad=()
for f in "${files[@]}"; do
  for s in "$f.br" "$f.gz"; do
    [ -f "$s" ] && current "$s" "$f" && continue
    if $check; then
      bad+=("$s")
    elif [[ "$s" == *.br ]]; then
      brotli -q 11 -f -c "$f" >"$s"
      echo "    made $s"
    else
      gzip -9 -n -c "$f" >"$s"
      echo "    made $s"
    fi
  done
done
for s in "${siblings[@]}"; do
  f=${s%.*}
  [ -f "$f" ] && continue
  if $check; then bad+=("$s (no $f)"); else rm -f "$s" && echo "    removed $s (no $f)"; fi
done

if [ ${#bad[@]} -gt 0 ]; then
  printf 'stale or missing compressed siblings (run scripts/precompress.sh):\n' >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
$check && echo "    all ${#files[@]} files have current .br and .gz siblings"
exit 0
