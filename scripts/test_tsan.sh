#!/usr/bin/env bash
# Builds the tests that run threads with ThreadSanitizer (the tsan preset, build/tsan) and runs
# them against a throwaway MariaDB. TSan writes each race it sees, in a test or in a server the
# test started, to build/tsan/reports/race.<pid>; any such file fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

step "Checking build and test packages"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DB_PACKAGES[@]}"

step "Configuring the ThreadSanitizer build"
cmake --preset tsan >/dev/null

step "Building the tests that run threads (build/tsan)"
cmake --build --preset tsan -j "$(build_jobs)"

step "Starting the test database (build/test-db)"
trap 'scripts/test_db.sh stop' EXIT
scripts/test_db.sh start
eval "$(scripts/test_db.sh env)"

step "Running them under ThreadSanitizer"
rm -rf build/tsan/reports
mkdir -p build/tsan/reports
status=0
ctest --preset tsan -j "$(nproc)" || status=$?
if compgen -G "build/tsan/reports/race.*" >/dev/null; then
  cat build/tsan/reports/race.*
  echo "ThreadSanitizer reported the races above" >&2
  exit 1
fi
exit "$status"
