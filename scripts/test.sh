#!/usr/bin/env bash
# Runs every test: installs what is missing, builds with the sanitizers, starts a throwaway
# PostgreSQL and runs the GoogleTest suites through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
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
