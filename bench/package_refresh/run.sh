#!/usr/bin/env bash
# Hourly package refresh of 1,000 simulated satellites with 1,000 packages each, on a fresh
# database of a throwaway PostgreSQL. Release build in its own directory.
#   bench/package_refresh/run.sh
#   COUNT=200 PACKAGES=500 PARALLELISM=16 bench/package_refresh/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${BUILD_DIR:-build-bench}
state=${STATE_DIR:-/tmp/skyvane-package-refresh-bench}
port=${PG_PORT:-25441}
count=${COUNT:-1000}
packages=${PACKAGES:-1000}
parallelism=${PARALLELISM:-16}

mkdir -p "$state"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYVANE_BENCH=ON \
  -DSKYVANE_TESTS=OFF >/dev/null
ninja -C "$build" -j"${JOBS:-2}" package_refresh_bench satellite-sim >"$state/build.log" \
  || { tail -n 40 "$state/build.log"; exit 1; }

source scripts/pg.sh
pg_start "$state/pg" "$port"
trap 'pg_stop "$state/pg"' EXIT
db=package_refresh
psql -X -q -v ON_ERROR_STOP=1 "$PG_URL" -c "drop database if exists $db" -c "create database $db"

export REGISTRATION_KEY
REGISTRATION_KEY=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
echo "== $count satellites, $packages packages each, parallelism $parallelism"
DATABASE_URL="${PG_URL/\/postgres\?//$db?}" \
  "$build/bench/package_refresh/package_refresh_bench" --count "$count" --packages "$packages" \
  --parallelism "$parallelism" --sim "$build/tools/satellite-sim/satellite-sim" \
  --sim-log "$state/sim.log"
