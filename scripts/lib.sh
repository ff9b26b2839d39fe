# Shared by the front-door scripts: progress lines and idempotent package installs.
# Sourced, not run.

step() { printf '\n==> %s\n' "$*"; }

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the Debian packages that are not installed yet; does nothing when all are there.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "    all present: $*"
    return 0
  fi
  echo "    installing: ${missing[*]}"
  if [ -z "${FOLIONET_APT_UPDATED:-}" ]; then
    as_root apt-get update -qq
    FOLIONET_APT_UPDATED=1
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# What building the server needs.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libboost1.81-dev libfmt-dev nlohmann-json3-dev
  libssl-dev ca-certificates libmariadb-dev libmimalloc-dev libcrypt-dev libbrotli-dev
  zlib1g-dev libcmark-gfm-dev libcmark-gfm-extensions-dev libvips-dev)
# What the test suite needs on top: GoogleTest, a real SMTP server, openssl for test certificates,
# Google Benchmark for the micro-benchmarks in bench/, Chromium for the page checks, brotli
# for the check that the compressed static files are current, systemd for systemd-analyze,
# which checks contrib/folionet.service (it runs no service here), and prometheus_client's
# parser, which reads the metrics page as a scraper would; Pillow makes and decodes the media
# tests' images.
TEST_PACKAGES=(libgtest-dev libgmock-dev python3 python3-aiosmtpd openssl curl libbenchmark-dev
  chromium brotli systemd python3-prometheus-client python3-pil)
# The fuzz targets: clang with libFuzzer (Debian's clang 16; clang 14 cannot build the code).
FUZZ_PACKAGES=(clang-16 libclang-rt-16-dev)
# Node and npm for the page checks (playwright-core, tests/browser), from Debian unless a node
# with its npm is installed already (Debian's npm would conflict with another node's).
NODE_PACKAGES=(nodejs npm)

# Parallel jobs: the CPUs, but no more than memory allows (sanitized Beast units are large).
build_jobs() {
  local cpus mem_gb
  cpus=$(nproc)
  mem_gb=$(awk '/MemAvailable/ {print int($2 / 1024 / 1024)}' /proc/meminfo)
  local by_mem=$((mem_gb / 2))
  [ "$by_mem" -lt 1 ] && by_mem=1
  [ "$cpus" -lt "$by_mem" ] && echo "$cpus" || echo "$by_mem"
}

# --- Local MariaDB servers: the tests' throwaway one and the local run's ----------------------
# One server lives in one directory: data/, sock, mariadbd.pid, error.log, port, and settings
# (HOST, PORT, USER, PASSWORD lines for the account its users connect with).

# The server and its command-line client; python3 checks ports.
DB_PACKAGES=(mariadb-server mariadb-client python3)
# The Galera cluster of scripts/galera.sh: the replication library, and rsync with ss (the
# state transfer copies a node's data with rsync and waits for its daemon's port with ss).
GALERA_PACKAGES=(galera-4 rsync iproute2)

# Small files so that a fresh data directory takes a second: these must be the same when the
# data directory is made and every time the server starts on it.
MARIADB_FILE_OPTIONS=(--innodb-log-file-size=8M --innodb-data-file-path=ibdata1:12M:autoextend)

# A TCP port on 127.0.0.1 that is free now: the kernel picks it for a bound socket.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# True when a server could listen on PORT of 127.0.0.1 right now (as servers do, it may reuse a
# port whose last connections are still closing).
port_free() {
  python3 -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()' "$1" 2>/dev/null
}

# Prints the PID of the server of DIR when it runs; fails otherwise.
mariadb_pid() {
  local pid
  pid=$(cat "$1/mariadbd.pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && grep -qx mariadbd "/proc/$pid/comm" 2>/dev/null || return 1
  echo "$pid"
}

# The command-line client as the server's administrator, over the server's own Unix socket
# (the administrator account exists for this OS user only).
# Prints the part of db/schema.sql added after its first tables (from the block headed
# "-- Several servers on one database" on): statements that make only what is missing, for a
# database loaded before them. Fails when the heading is gone.
schema_additions() {
  grep -q '^-- Several servers on one database' db/schema.sql || {
    echo "db/schema.sql: the heading of its additions is missing" >&2
    return 1
  }
  sed -n '/^-- Several servers on one database/,$p' db/schema.sql
}

mariadb_sql() {
  local dir=$1
  shift
  mariadb --no-defaults --socket="$dir/sock" --user="$(id -un)" "$@"
}

# Starts the server of DIR, making its data directory first when there is none, on a free
# loopback port (the one it had, while that is free) and waits until it answers. Further
# server options may follow DIR. Refuses when a server already runs on DIR.
mariadb_start() {
  local dir=$1 pid port attempt i
  shift
  if pid=$(mariadb_pid "$dir"); then
    echo "    a database server already runs on $dir (pid $pid)" >&2
    return 1
  fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # A temporary directory of its own: servers bootstrapping at once in the shared /tmp
  # collide on the names of their temporary tables.
  mkdir -p "$dir/tmp"
  if [ ! -d "$dir/data/mysql" ]; then
    rm -rf "$dir/data"
    if ! mariadb-install-db --no-defaults --user="$(id -un)" --datadir="$dir/data" --skip-test-db \
        --tmpdir="$dir/tmp" \
        --auth-root-authentication-method=socket --auth-root-socket-user="$(id -un)" \
        "${MARIADB_FILE_OPTIONS[@]}" >"$dir/install.log" 2>&1; then
      tail -n 20 "$dir/install.log" >&2
      return 1
    fi
  fi
  port=$(cat "$dir/port" 2>/dev/null || true)
  for attempt in 1 2 3; do
    if [ -z "$port" ] || ! port_free "$port"; then port=$(free_port); fi
    echo "$port" >"$dir/port"
    rm -f "$dir/mariadbd.pid"
    # Its own session: Ctrl-C in the terminal goes to the scripts, which stop it by PID.
    setsid mariadbd --no-defaults --user="$(id -un)" --datadir="$dir/data" --socket="$dir/sock" \
      --port="$port" --bind-address=127.0.0.1 --skip-name-resolve --pid-file="$dir/mariadbd.pid" \
      --tmpdir="$dir/tmp" \
      --log-error="$dir/error.log" --character-set-server=utf8mb4 \
      --collation-server=utf8mb4_general_ci --default-time-zone=+00:00 --skip-log-bin \
      "${MARIADB_FILE_OPTIONS[@]}" "$@" </dev/null >/dev/null 2>&1 &
    local launched=$!
    for i in $(seq 300); do
      if mariadb-admin --no-defaults --socket="$dir/sock" --user="$(id -un)" ping >/dev/null 2>&1; then
        return 0
      fi
      kill -0 "$launched" 2>/dev/null || break  # it gave up (the port was taken meanwhile?)
      sleep 0.1
    done
    kill "$launched" 2>/dev/null || true
    port=
  done
  echo "    the database server did not start; the end of $dir/error.log:" >&2
  tail -n 20 "$dir/error.log" >&2 || true
  return 1
}

# Stops the server of DIR by its PID and waits until it has ended; nothing when none runs.
mariadb_stop() {
  local dir=$1 pid i
  pid=$(mariadb_pid "$dir") || return 0
  kill "$pid" 2>/dev/null || return 0
  for i in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

# (Re)makes the account USER@127.0.0.1 with PASSWORD and the given rights ("SELECT ON db.*").
# PASSWORD must not hold a quote or a backslash.
mariadb_account() {
  local dir=$1 user=$2 password=$3 rights=$4
  mariadb_sql "$dir" -e "CREATE OR REPLACE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
    GRANT $rights TO '$user'@'127.0.0.1';"
}

# A random text of letters and digits.
random_text() {
  head -c 48 /dev/urandom | base64 | tr -d '/+=\n' | head -c "${1:-24}"
}

# For benchmarks: a scratch directory TMP (made from the template /tmp/NAME.XXXXXX) that goes on
# exit, with the MariaDB in $TMP/db and every process whose pid is in PIDS.
bench_scratch() {
  TMP=$(mktemp -d "/tmp/$1.XXXXXX")
  PIDS=()
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
}
bench_cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  mariadb_stop "$TMP/db" >/dev/null 2>&1 || true
  rm -rf "$TMP"
}

# For benchmarks: a throwaway MariaDB in $TMP/db (the arguments go to mariadb_start) holding
# the database folionet on db/schema.sql, and the read-only account folionet_bench, its
# password in DB_PASSWORD.
bench_database() {
  mariadb_start "$TMP/db" "$@"
  mariadb_sql "$TMP/db" -e "CREATE DATABASE folionet CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
  mariadb_sql "$TMP/db" folionet <db/schema.sql
  DB_PASSWORD="b@nch:$(random_text 16)"
  mariadb_account "$TMP/db" folionet_bench "$DB_PASSWORD" "SELECT ON folionet.*"
}
