#!/usr/bin/env bash
# A three-node MariaDB Galera cluster on loopback, for trying several servers on a distributed
# database and for the tests, kept in build/galera (FOLIONET_GALERA_DIR moves it):
#   scripts/galera.sh start         three fresh nodes on free loopback ports, the first one
#                                   bootstrapping the cluster, the others joining it by a state
#                                   transfer (rsync); the database folionet on db/schema.sql and
#                                   db/demo.sql, loaded once (stops an old cluster first)
#   scripts/galera.sh env           the settings a server needs, one NAME=value a line, DB_HOST
#                                   the list of the three nodes
#   scripts/galera.sh env --test    the tests' settings: eval "$(scripts/galera.sh env --test)"
#   scripts/galera.sh resume        starts the nodes that are not running (a test killed one)
#                                   again on their data and ports; they rejoin the cluster
#   scripts/galera.sh stop          stops every node by its PID; the data stay until next start
# scripts/test.sh does start, env --test and stop around the test run.
#
# The nodes run as the mysql user with data directories it owns: as root, the joiner's rsync
# daemon could not write its data directory. A node's directory holds data/, sock,
# mariadbd.pid, error.log and ports (its client, group, IST and state-transfer ports).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

dir=${FOLIONET_GALERA_DIR:-build/galera}
nodes=(1 2 3)
provider=/usr/lib/galera/libgalera_smm.so
# Quick to notice a node that went away (the tests kill one), and small files: this cluster
# is for trying things out and for the tests, not for keeping data.
provider_options="gcache.size=16M;evs.keepalive_period=PT0.5S;evs.suspect_timeout=PT2S"
provider_options+=";evs.inactive_timeout=PT4S;evs.inactive_check_period=PT0.5S"
provider_options+=";evs.install_timeout=PT4S;pc.wait_prim_timeout=PT10S"
fast=(--innodb-flush-log-at-trx-commit=2 --innodb-doublewrite=0 --innodb-buffer-pool-size=48M
  --innodb-buffer-pool-dump-at-shutdown=0 --innodb-buffer-pool-load-at-startup=0)

# The node's port of a kind: client, group, ist or sst.
node_port() {
  sed -n "s/^$2=//p" "$dir/node$1/ports"
}

# The gcomm:// address of the other nodes' group ports (every node's but $1).
cluster_address() {
  local n list=
  for n in "${nodes[@]}"; do
    [ "$n" = "$1" ] && continue
    list+="${list:+,}127.0.0.1:$(node_port "$n" group)"
  done
  echo "gcomm://$list"
}

# The client as the administrator over node $1's own socket.
node_sql() {
  local n=$1
  shift
  mariadb --no-defaults --socket="$dir/node$n/sock" --user=root "$@"
}

node_ping() {
  mariadb-admin --no-defaults --socket="$dir/node$1/sock" --user=root ping >/dev/null 2>&1
}

node_pid() {
  local pid
  pid=$(cat "$dir/node$1/mariadbd.pid" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && grep -qx mariadbd "/proc/$pid/comm" 2>/dev/null || return 1
  echo "$pid"
}

# Starts node $1 ($2 "new" bootstraps a cluster) and waits until it answers and is synced.
node_start() {
  local n=$1 mode=${2:-join} d i state
  d=$(cd "$dir/node$n" && pwd -P)
  local wsrep=(--wsrep-on=ON --wsrep-provider="$provider" --wsrep-cluster-name=folionet
    --wsrep-node-name="node$n" --wsrep-node-address="127.0.0.1:$(node_port "$n" group)"
    --wsrep-provider-options="$provider_options;gmcast.listen_addr=tcp://127.0.0.1:$(node_port "$n" group);ist.recv_addr=127.0.0.1:$(node_port "$n" ist)"
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:$(node_port "$n" sst)"
    --wsrep-cluster-address="$(cluster_address "$n")" --wsrep-slave-threads=2
    --binlog-format=ROW --innodb-autoinc-lock-mode=2 --default-storage-engine=InnoDB)
  [ "$mode" = new ] && wsrep+=(--wsrep-new-cluster)
  rm -f "$d/mariadbd.pid"
  # Its own session: Ctrl-C in the terminal goes to the scripts, which stop it by PID.
  as_root setsid mariadbd --no-defaults --user=mysql --datadir="$d/data" --socket="$d/sock" \
    --port="$(node_port "$n" client)" --bind-address=127.0.0.1 --skip-name-resolve \
    --pid-file="$d/mariadbd.pid" --tmpdir="$d/tmp" --log-error="$d/error.log" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --default-time-zone=+00:00 "${MARIADB_FILE_OPTIONS[@]}" "${fast[@]}" "${wsrep[@]}" \
    </dev/null >/dev/null 2>&1 &
  local launched=$!
  for i in $(seq 600); do
    if node_ping "$n"; then
      state=$(node_sql "$n" -N -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2)
      [ "$state" = Synced ] && return 0
    fi
    kill -0 "$launched" 2>/dev/null || node_pid "$n" >/dev/null || break
    sleep 0.1
  done
  echo "    node $n did not join the cluster; the end of $d/error.log:" >&2
  tail -n 30 "$d/error.log" >&2 || true
  return 1
}

node_stop() {
  local pid i
  pid=$(node_pid "$1") || return 0
  as_root kill "$pid" 2>/dev/null || return 0
  for i in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  as_root kill -9 "$pid" 2>/dev/null || true
}

# Twelve distinct free ports (client, group, IST and state transfer of each node), held
# together while they are picked so that none is handed out twice.
free_ports() {
  python3 -c 'import socket
held = []
for _ in range(12):
    s = socket.socket(); s.bind(("127.0.0.1", 0)); held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))'
}

# The mysql user must reach the data directories; below a home that others may not enter
# they go to a directory in /tmp, linked from $dir.
data_home() {
  if as_root runuser -u mysql -- test -x "$(cd "$dir" && pwd)"; then
    echo "$(cd "$dir" && pwd)"
  else
    local home
    home=$(mktemp -d /tmp/folionet-galera.XXXXXX)
    chmod 0755 "$home"
    echo "$home"
  fi
}

stop_all() {
  local n
  [ -d "$dir" ] || return 0
  for n in 3 2 1; do
    [ -f "$dir/node$n/ports" ] && node_stop "$n"
  done
  return 0
}

case "${1:-}" in
  start)
    ensure_packages "${DB_PACKAGES[@]}" "${GALERA_PACKAGES[@]}" >/dev/null
    stop_all
    if [ -L "$dir/home" ]; then as_root rm -rf "$(readlink "$dir/home")"; fi
    as_root rm -rf "$dir"
    mkdir -p "$dir"
    home=$(data_home)
    [ "$home" = "$(cd "$dir" && pwd)" ] || ln -s "$home" "$dir/home"
    read -r -a ports <<<"$(free_ports)"
    for n in "${nodes[@]}"; do
      i=$(((n - 1) * 4))
      mkdir -p "$home/node$n/data" "$home/node$n/tmp"
      [ "$home" = "$(cd "$dir" && pwd)" ] || ln -s "$home/node$n" "$dir/node$n"
      printf 'client=%s\ngroup=%s\nist=%s\nsst=%s\n' "${ports[$i]}" "${ports[$((i + 1))]}" \
        "${ports[$((i + 2))]}" "${ports[$((i + 3))]}" >"$dir/node$n/ports"
    done
    as_root chown -R mysql:mysql "$home"/node*
    # The first node's data directory is made here; the others get a copy of it when they
    # join (the state transfer).
    if ! as_root mariadb-install-db --no-defaults --user=mysql --datadir="$home/node1/data" \
        --skip-test-db --tmpdir="$home/node1/tmp" --auth-root-authentication-method=socket \
        --auth-root-socket-user=root "${MARIADB_FILE_OPTIONS[@]}" >"$dir/install.log" 2>&1; then
      tail -n 20 "$dir/install.log" >&2
      exit 1
    fi
    node_start 1 new
    password="g@lera:$(random_text 16)"
    test_password="t@st:$(random_text 16)"
    node_sql 1 -e "CREATE DATABASE folionet CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
    node_sql 1 folionet <db/schema.sql
    node_sql 1 folionet <db/demo.sql
    node_sql 1 -e "CREATE USER 'folionet'@'127.0.0.1' IDENTIFIED BY '$password';
      GRANT SELECT, INSERT, UPDATE, DELETE ON folionet.* TO 'folionet'@'127.0.0.1';
      CREATE USER 'folionet_test'@'127.0.0.1' IDENTIFIED BY '$test_password';
      GRANT CREATE, DROP, ALTER, INDEX, SELECT, INSERT, UPDATE, DELETE, CREATE TEMPORARY TABLES, LOCK TABLES, REFERENCES ON *.* TO 'folionet_test'@'127.0.0.1';"
    for n in 2 3; do node_start "$n"; done
    hosts=
    for n in "${nodes[@]}"; do hosts+="${hosts:+,}127.0.0.1:$(node_port "$n" client)"; done
    printf 'DB_HOST=%s\nDB_USER=folionet\nDB_PASSWORD=%s\nDB_NAME=folionet\n' "$hosts" \
      "$password" >"$dir/settings"
    printf 'HOSTS=%s\nUSER=folionet_test\nPASSWORD=%s\n' "$hosts" "$test_password" \
      >"$dir/test-settings"
    chmod 600 "$dir/settings" "$dir/test-settings"
    echo "    galera cluster on $hosts (data in $home)"
    ;;
  resume)
    [ -f "$dir/settings" ] || { echo "no cluster in $dir: run $0 start" >&2; exit 1; }
    for n in "${nodes[@]}"; do
      node_pid "$n" >/dev/null || node_start "$n"
    done
    ;;
  stop)
    stop_all
    ;;
  env)
    if [ "${2:-}" = --test ]; then
      [ -f "$dir/test-settings" ] || { echo "no cluster in $dir: run $0 start" >&2; exit 1; }
      while IFS='=' read -r key value; do
        printf 'export FOLIONET_GALERA_%s=%q\n' "$key" "$value"
      done <"$dir/test-settings"
      printf 'export FOLIONET_GALERA_DIR=%q\n' "$(cd "$dir" && pwd)"
    else
      [ -f "$dir/settings" ] || { echo "no cluster in $dir: run $0 start" >&2; exit 1; }
      cat "$dir/settings"
    fi
    ;;
  *)
    echo "usage: $0 start|stop|resume|env [--test]" >&2
    exit 2
    ;;
esac
