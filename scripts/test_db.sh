#!/usr/bin/env bash
# A throwaway MariaDB for the tests, kept in build/test-db (FOLIONET_TEST_DB_DIR moves it):
#   scripts/test_db.sh start    a fresh data directory, a free loopback port and a test account
#                               whose password holds "@" and ":" (stops an old one first)
#   scripts/test_db.sh env      its settings for the tests: eval "$(scripts/test_db.sh env)"
#   scripts/test_db.sh stop     stops it by its PID; the data stay until the next start
#   scripts/test_db.sh resume   starts a stopped one again on the same data and port
# scripts/test.sh does start, env and stop around the test run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

dir=${FOLIONET_TEST_DB_DIR:-build/test-db}
# Speed matters here, not durability against a lost machine; but the log is written out at
# each commit, so a killed server (as the fault tests kill one) keeps what was committed.
fast=(--innodb-flush-log-at-trx-commit=2 --innodb-doublewrite=0 --innodb-buffer-pool-size=64M
  --innodb-buffer-pool-dump-at-shutdown=0 --innodb-buffer-pool-load-at-startup=0)

case "${1:-}" in
  start)
    ensure_packages "${DB_PACKAGES[@]}" >/dev/null
    mariadb_stop "$dir"
    rm -rf "$dir"
    mariadb_start "$dir" "${fast[@]}"
    password="t@st:$(random_text 16)"
    # Tests make a database of their own each, so the account may create and drop them.
    mariadb_account "$dir" folionet_test "$password" \
      "CREATE, DROP, ALTER, INDEX, SELECT, INSERT, UPDATE, DELETE, CREATE TEMPORARY TABLES, LOCK TABLES, REFERENCES ON *.*"
    printf 'HOST=127.0.0.1\nPORT=%s\nUSER=folionet_test\nPASSWORD=%s\n' "$(cat "$dir/port")" "$password" >"$dir/settings"
    chmod 600 "$dir/settings"
    echo "    test database on 127.0.0.1:$(cat "$dir/port") (pid $(mariadb_pid "$dir"), data in $dir)"
    ;;
  resume)
    [ -f "$dir/settings" ] || { echo "no test database in $dir: run $0 start" >&2; exit 1; }
    mariadb_start "$dir" "${fast[@]}"
    port=$(cat "$dir/port")
    sed -i "s/^PORT=.*/PORT=$port/" "$dir/settings"
    ;;
  stop)
    mariadb_stop "$dir"
    ;;
  env)
    [ -f "$dir/settings" ] || { echo "no test database in $dir: run $0 start" >&2; exit 1; }
    while IFS='=' read -r key value; do
      printf 'export FOLIONET_TEST_DB_%s=%q\n' "$key" "$value"
    done <"$dir/settings"
    ;;
  *)
    echo "usage: $0 start|stop|resume|env" >&2
    exit 2
    ;;
esac
