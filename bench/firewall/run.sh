#!/usr/bin/env bash
# Global firewall edit benchmark: a fleet of simulated satellites (1,000 by default) enrols into a
# fresh database of a throwaway PostgreSQL, then one global rule edit is pushed to all of them.
# Release build.
#   bench/firewall/run.sh
#   COUNTS="1000 5000" PARALLELISM="16 64" bench/firewall/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${BUILD_DIR:-build-bench}
state=${STATE_DIR:-/tmp/skyvane-firewall-bench}
port=${PG_PORT:-25442}
counts=${COUNTS:-1000}
parallelism=${PARALLELISM:-0}

mkdir -p "$state"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYVANE_BENCH=ON \
  -DSKYVANE_TESTS=OFF >/dev/null
ninja -C "$build" -j"${JOBS:-2}" firewall_bench satellite-sim >"$state/build.log" \
  || { tail -n 40 "$state/build.log"; exit 1; }

source scripts/pg.sh
pg_start "$state/pg" "$port"
trap 'pg_stop "$state/pg"' EXIT
psql="psql -X -q -v ON_ERROR_STOP=1 $PG_URL"

export REGISTRATION_KEY
REGISTRATION_KEY=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
for count in $counts; do
  for p in $parallelism; do
    db="firewall_$count"
    $psql -c "drop database if exists $db" -c "create database $db" 2>/dev/null
    echo "== $count satellites, parallelism $p (0: the process's default)"
    DATABASE_URL="${PG_URL/\/postgres\?//$db?}" \
      "$build/bench/firewall/firewall_bench" --count "$count" --parallelism "$p" \
      --sim "$build/tools/satellite-sim/satellite-sim" --sim-log "$state/sim-$count-$p.log"
  done
done
