#!/usr/bin/env bash
# Runs every test: installs what is missing, builds with the sanitizers, starts a throwaway
# PostgreSQL, runs the GoogleTest suites through ctest, then the console's browser tests in
# Debian's Chromium (screenshots in tests/browser/artefacts), a short run of each fuzz target, then
# the deployment checks.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The browser tests drive Debian's Chromium (and need a font with the console's fallbacks).
if [ ! -x /usr/bin/chromium ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends chromium fonts-dejavu-core
fi
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSKYVANE_SANITIZE=ON -DSKYVANE_TESTS=ON >/dev/null
cmake --build build-test -j"${JOBS:-$(nproc)}"

source scripts/pg.sh
pgdir=$(mktemp -d /tmp/skyvane-test-pg.XXXXXX)
chmod 755 "$pgdir"
trap 'pg_stop "$pgdir"; rm -rf "$pgdir"' EXIT
pg_start "$pgdir" "${TEST_PG_PORT:-25432}"
export SKYVANE_TEST_DATABASE_URL="$PG_URL"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build-test --output-on-failure -j"${JOBS:-$(nproc)}" "$@"

# The console in a real browser against the server, the local sign-in provider and simulated
# satellites, on a database of their own in the same PostgreSQL.
rm -rf tests/browser/artefacts
node --test --test-concurrency=1 tests/browser/console.test.mjs

# Each libFuzzer target for 20 seconds on its corpus, built by clang in build-fuzz.
tests/fuzz/run.sh

# The deployment files: container recipe, Kubernetes manifests, and the Debian package with its
# systemd unit, built from an optimised build, installed, run and removed.
deploy/check.sh
