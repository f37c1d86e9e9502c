#!/usr/bin/env bash
# Console speed in Chromium: cold loads of the server list with 1,000 and 10,000 servers and a
# keystroke in its search field (bench/console/console_bench.mjs). The server runs the console
# built into the program (compressed files, cache headers) from the run command's
# RelWithDebInfo build.
#
# Usage: bench/console/run.sh      BUILD_DIR (default build), CONSOLE_BENCH_RUNS (default 7),
#                                  CONSOLE_BENCH_LARGE=0 skips the 10,000 servers
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKYVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target skyvane-server

source scripts/pg.sh
pg_start /tmp/skyvane-bench-console-pg 25341 >/dev/null
trap 'pg_stop /tmp/skyvane-bench-console-pg' EXIT
SKYVANE_TEST_DATABASE_URL=$PG_URL BROWSER_BUILD_DIR=$build BROWSER_SERVER_ENV=production \
  BROWSER_SERVER_PORT=18391 BROWSER_OIDC_PORT=19391 BROWSER_ARTEFACTS=/tmp/skyvane-bench-console \
  node bench/console/console_bench.mjs
