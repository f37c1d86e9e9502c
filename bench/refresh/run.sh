#!/usr/bin/env bash
# Whole-fleet refresh benchmark: 1,000 and then 5,000 simulated satellites, each run on a fresh
# database of a throwaway PostgreSQL with pg_stat_statements loaded. Release build.
#   bench/refresh/run.sh            # both sizes
#   COUNTS="200" bench/refresh/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${BUILD_DIR:-build-bench}
state=${STATE_DIR:-/tmp/skyvane-refresh-bench}
port=${PG_PORT:-25439}
counts=${COUNTS:-"1000 5000"}

mkdir -p "$state"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYVANE_BENCH=ON \
  -DSKYVANE_TESTS=OFF >/dev/null
ninja -C "$build" -j"${JOBS:-1}" refresh_bench satellite-sim >"$state/build.log" \
  || { tail -n 40 "$state/build.log"; exit 1; }

source bench/support/pg-statements.sh
pg_start_with_statements "$state/pg" "$port"

export REGISTRATION_KEY
REGISTRATION_KEY=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
for count in $counts; do
  db="refresh_$count"
  $psql -c "drop database if exists $db" -c "create database $db" 2>/dev/null
  psql -X -q -v ON_ERROR_STOP=1 "${PG_URL/\/postgres\?//$db?}" \
    -c "create extension if not exists pg_stat_statements"
  echo "== $count satellites"
  DATABASE_URL="${PG_URL/\/postgres\?//$db?}" /usr/bin/time -f "driver peak RSS over the whole run: %M KiB" \
    "$build/bench/refresh/refresh_bench" --count "$count" \
    --sim "$build/tools/satellite-sim/satellite-sim" --sim-log "$state/sim-$count.log"
done
