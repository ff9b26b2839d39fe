#!/usr/bin/env bash
# Builds the optimised server and runs it with the settings in .env (made from .env.example
# when there is none). Stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

step "Checking build packages"
ensure_packages "${BUILD_PACKAGES[@]}"

step "Configuring the release build"
cmake --preset release >/dev/null

step "Building the server (build/release)"
cmake --build --preset release --target folionet -j "$(build_jobs)"

if [ ! -f .env ]; then
  step "No .env yet: making one from .env.example, with fresh random secrets"
  secret() { head -c 24 /dev/urandom | base64 | tr -d '/+=' ; }
  metrics_password=$(secret)
  sed -e "s|^JWT_SECRET_KEY=.*|JWT_SECRET_KEY=$(secret)$(secret)|" \
      -e "s|^BASIC_AUTH_PASSWORD=.*|BASIC_AUTH_PASSWORD=${metrics_password}|" \
      .env.example > .env
  chmod 600 .env
  echo "    /metrics: user $(grep -E '^BASIC_AUTH_USER=' .env | cut -d= -f2), password ${metrics_password} (kept in .env)"
fi

port=$(grep -E '^APP_PORT=' .env | tail -n 1 | cut -d= -f2)
step "Serving on http://localhost:${port:-8080}/ (health: /livez, metrics: /metrics)"
exec build/release/cmd/app/folionet
