#!/usr/bin/env bash
# Builds the optimised server and runs it with the settings in .env (made from .env.example
# when there is none). When .env names no DB_HOST, it also runs a local MariaDB with its data
# in .run/mariadb (schema and demo content loaded on first run) and writes its settings to
# .env; that database stops with the server. Stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

local_db=.run/mariadb
local_db_mark="# local database of scripts/run.sh"
# True when .env names no database of its own (none yet, or the local one written earlier).
wants_local_db() {
  local line
  [ -f .env ] || return 0
  line=$(grep -E '^DB_HOST=' .env | tail -n 1 || true)
  [ -z "${line#DB_HOST=}" ] || [[ "$line" == *"$local_db_mark"* ]]
}
if wants_local_db && pid=$(mariadb_pid "$local_db"); then
  echo "The local database already runs (pid $pid), most likely for another scripts/run.sh;" >&2
  echo "stop that one first: a second server on the same data is not started." >&2
  exit 1
fi

step "Checking build packages"
ensure_packages "${BUILD_PACKAGES[@]}"

step "Configuring the release build"
cmake --preset release >/dev/null

step "Building the server and folionet-user (build/release)"
cmake --build --preset release --target folionet folionet-user -j "$(build_jobs)"

# Secrets made on this run, printed once, together, before serving.
credentials=()

# Static files are served with a year of browser caching (asset links carry ?v=) and as
# their compressed siblings.
static_max_age=8760h
# The media library's files, beside the local database's.
media_path=.run/media
if [ ! -f .env ]; then
  step "No .env yet: making one from .env.example, with fresh random secrets"
  secret() { head -c 24 /dev/urandom | base64 | tr -d '/+=' ; }
  metrics_password=$(secret)
  sed -e "s|^JWT_SECRET_KEY=.*|JWT_SECRET_KEY=$(secret)$(secret)|" \
      -e "s|^BASIC_AUTH_PASSWORD=.*|BASIC_AUTH_PASSWORD=${metrics_password}|" \
      -e "s|^STATIC_MAX_AGE=.*|STATIC_MAX_AGE=${static_max_age}|" \
      -e "s|^STATIC_PRECOMPRESSED=.*|STATIC_PRECOMPRESSED=true|" \
      -e "s|^ACCESS_LOG=.*|ACCESS_LOG=stdout|" \
      -e "s|^MEDIA_PATH=.*|MEDIA_PATH=${media_path}|" \
      .env.example > .env
  chmod 600 .env
  credentials+=("/metrics: user $(grep -E '^BASIC_AUTH_USER=' .env | cut -d= -f2), password ${metrics_password} (kept in .env)")
fi

# A .env made before these settings existed gets them too. The access log goes to the
# terminal with the other log lines.
grep -qE '^STATIC_MAX_AGE=' .env || echo "STATIC_MAX_AGE=$static_max_age" >>.env
grep -qE '^STATIC_PRECOMPRESSED=' .env || echo "STATIC_PRECOMPRESSED=true" >>.env
grep -qE '^ACCESS_LOG=' .env || echo "ACCESS_LOG=stdout" >>.env
grep -qE '^MEDIA_PATH=' .env || echo "MEDIA_PATH=$media_path" >>.env
# The main and tag pages of a large blog come in pages of 24 articles.
grep -qE '^PAGE_SIZE=' .env || echo "PAGE_SIZE=24" >>.env

# Sets KEY to VALUE in .env, in place when the key is there.
set_env() {
  if grep -qE "^$1=" .env; then
    sed -i "s|^$1=.*|$1=$2|" .env
  else
    echo "$1=$2" >>.env
  fi
}

# Asset links carry ?v=STATIC_VERSION and browsers keep static files for a year, so .env.example
# raises it with every change below static/; a .env made earlier takes the new number.
example_version=$(sed -n 's/^STATIC_VERSION=//p' .env.example)
env_version=$(sed -n 's/^STATIC_VERSION=//p' .env | tail -n 1)
if [ -z "$env_version" ] || { [[ "$env_version" =~ ^[0-9]+$ ]] && [ "$env_version" -lt "$example_version" ]; }; then
  set_env STATIC_VERSION "$example_version"
fi

if wants_local_db; then
  step "No DB_HOST in .env: starting the local MariaDB ($local_db)"
  ensure_packages "${DB_PACKAGES[@]}"
  trap 'mariadb_stop "$local_db"' EXIT
  mariadb_start "$local_db"
  password=$(sed -n 's/^PASSWORD=//p' "$local_db/settings" 2>/dev/null || true)
  [ -n "$password" ] || password=$(random_text 24)
  mariadb_sql "$local_db" -e "CREATE DATABASE IF NOT EXISTS folionet CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
  # The server only reads and writes rows; the tables are made here, not by it.
  mariadb_account "$local_db" folionet "$password" "SELECT, INSERT, UPDATE, DELETE ON folionet.*"
  printf 'HOST=127.0.0.1\nPORT=%s\nUSER=folionet\nPASSWORD=%s\n' "$(cat "$local_db/port")" "$password" >"$local_db/settings"
  chmod 600 "$local_db/settings"
  for part in schema demo; do
    if [ -f "$local_db/$part-loaded" ]; then continue; fi
    if [ ! -f "db/$part.sql" ]; then
      echo "    db/$part.sql not found: not loaded (it will be on a later run)"
      continue
    fi
    mariadb_sql "$local_db" folionet <"db/$part.sql"
    touch "$local_db/$part-loaded"
    echo "    loaded db/$part.sql"
  done
  # A database loaded before the tables added later (the change log, the media library) gets
  # them: each is made only when missing.
  if [ -f "$local_db/schema-loaded" ]; then
    schema_additions | mariadb_sql "$local_db" folionet
  fi
  set_env DB_DRIVER mysql
  set_env DB_HOST "127.0.0.1 $local_db_mark"
  set_env DB_PORT "$(cat "$local_db/port")"
  set_env DB_NAME folionet
  set_env DB_USER folionet
  set_env DB_PASSWORD "$password"
  echo "    on 127.0.0.1:$(cat "$local_db/port") (pid $(mariadb_pid "$local_db")); settings written to .env"
  # The first account, once per local database; its password is kept nowhere but its hash.
  if [ ! -f "$local_db/admin-created" ] && [ -f "$local_db/schema-loaded" ]; then
    admin_password=$(random_text 20)
    # An account made by hand before is kept (folionet-user then says it exists).
    if printf '%s\n' "$admin_password" | build/release/cmd/user/folionet-user add admin >/dev/null; then
      credentials+=("/admin: user admin, password ${admin_password} (shown only now; change it at /admin/user/change-password)")
    fi
    touch "$local_db/admin-created"
  fi
fi

port=$(grep -E '^APP_PORT=' .env | tail -n 1 | cut -d= -f2)

# The secrets made on this run, in a block of their own.
show_credentials() {
  local lines
  lines=$(printf '    %s\n' "${credentials[@]}")
  printf '\n==> Sign-in details\n%s\n\n' "$lines"
}
# Shows them once the server accepts connections on its port, so that they come after its
# start-up lines rather than scrolled away above them; at the latest after a minute, or when
# this script has ended (the server stopped before it listened), so they are never lost.
show_credentials_when_listening() {
  local anchor=$1 i
  for i in $(seq 600); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
    kill -0 "$anchor" 2>/dev/null || break
    sleep 0.1
  done
  show_credentials
}
if [ ${#credentials[@]} -gt 0 ]; then
  if [[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -gt 0 ] && ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    # Apart from this script (which the server replaces when it is exec'd), so that it leaves
    # no process behind; this script's PID stays the server's or its parent's while it runs.
    ( show_credentials_when_listening "$$" & )
  else
    # A port the system picks, or one already taken (the server then fails to start): now.
    show_credentials
  fi
fi

step "Serving on http://localhost:${port:-8080}/ (health: /livez, metrics: /metrics)"
if wants_local_db; then
  build/release/cmd/app/folionet  # not exec: the local database is stopped afterwards
else
  exec build/release/cmd/app/folionet
fi
