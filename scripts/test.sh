#!/usr/bin/env bash
# Builds the server and its tests with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole suite. Real peers (SMTP server, the server binary itself) are started by
# the tests on loopback ports.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

step "Checking build and test packages"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

step "Configuring the debug build (sanitizers on)"
cmake --preset debug >/dev/null

step "Building server and tests (build/debug)"
cmake --build --preset debug -j "$(build_jobs)"

step "Running the tests"
ctest --preset debug -j "$(nproc)"
