#!/usr/bin/env bash
# Builds the server and its tests with AddressSanitizer and UndefinedBehaviorSanitizer, runs
# the fuzz targets briefly over their corpora, runs the whole suite against a throwaway
# MariaDB (scripts/test_db.sh) and a throwaway three-node Galera cluster (scripts/galera.sh),
# both stopped afterwards whatever the outcome, then builds the
# optimised server as scripts/run.sh does. Other real peers (SMTP server, the server binary
# itself, Chromium) are started by the tests on loopback ports; the build installs
# playwright-core from tests/browser/package-lock.json (npm ci).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

step "Checking build and test packages"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DB_PACKAGES[@]}" \
  "${GALERA_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
if command -v node >/dev/null && command -v npm >/dev/null; then
  echo "    node $(node --version) and npm $(npm --version) present"
else
  ensure_packages "${NODE_PACKAGES[@]}"
fi

step "Configuring the debug build (sanitizers on)"
cmake --preset debug >/dev/null

step "Building server and tests (build/debug)"
cmake --build --preset debug -j "$(build_jobs)"

# A short fixed run of each fuzz target over its corpus in fuzz/corpus, so an input that once
# crashed a parser stays a test. Only the libraries the targets need are built.
step "Building the fuzz targets (build/fuzz)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(build_jobs)"

step "Running the fuzz targets over their corpora"
ctest --preset fuzz -j "$(nproc)"

step "Starting the test database (build/test-db)"
trap 'scripts/galera.sh stop; scripts/test_db.sh stop' EXIT
scripts/test_db.sh start
eval "$(scripts/test_db.sh env)"

step "Starting the Galera cluster (build/galera)"
scripts/galera.sh start
eval "$(scripts/galera.sh env --test)"

step "Running the tests"
ctest --preset debug -j "$(nproc)"

# After the tests, so a failing test is reported without waiting for this build; it keeps
# a change that breaks only the optimised build (what scripts/run.sh builds) from landing.
step "Building the release server (build/release)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(build_jobs)"
