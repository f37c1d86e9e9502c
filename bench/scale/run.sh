#!/usr/bin/env bash
# The fleet at scale: N simulated satellites (default 10,000) enrol, then each job of a full
# refresh runs alone and both together, the hourly package refresh runs with 1,000 packages
# each, and the server list answers 200 requests/s. Release build (build-bench), a throwaway
# PostgreSQL with pg_stat_statements (scripts/pg.sh), a fresh database per run.
#   bench/scale/run.sh                 # 10,000 satellites
#   COUNT=1000 bench/scale/run.sh
#   ENROLMENT_ONLY=1 bench/scale/run.sh  # stops after the enrolment
#   REFRESHES_ONLY=1 bench/scale/run.sh  # the last run's fleet again: the full refresh only
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${BUILD_DIR:-build-bench}
state=${STATE_DIR:-/tmp/skyvane-scale-bench}
port=${PG_PORT:-25451}
count=${COUNT:-10000}

mkdir -p "$state"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYVANE_BENCH=ON \
  -DSKYVANE_TESTS=OFF >/dev/null
ninja -C "$build" -j"${JOBS:-2}" scale_bench satellite-sim open_loop >"$state/build.log" \
  || { tail -n 40 "$state/build.log"; exit 1; }

source bench/support/pg-statements.sh
pg_start_with_statements "$state/pg" "$port"

db="scale_$count"
# REFRESHES_ONLY=1 keeps the fleet of the last run of the same COUNT and times its refreshes.
[ -n "${REFRESHES_ONLY:-}" ] || $psql -c "drop database if exists $db" -c "create database $db" 2>/dev/null
url="${PG_URL/\/postgres\?//$db?}"
psql -X -q -v ON_ERROR_STOP=1 "$url" -c "create extension if not exists pg_stat_statements"

export REGISTRATION_KEY
REGISTRATION_KEY=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
# The routes need a provider to start; the list is read with a device token, so it is never
# asked after that.
export BENCH_OIDC_PORT=${OIDC_PORT:-19451} OIDC_SERVER_CLIENT_ID=scale-bench
export OIDC_ISSUER=http://127.0.0.1:$BENCH_OIDC_PORT
export OIDC_SERVER_CLIENT_SECRET BENCH_OPERATOR_TOKEN
OIDC_SERVER_CLIENT_SECRET=$(openssl rand -hex 16)
BENCH_OPERATOR_TOKEN=$(openssl rand -hex 24)
node bench/management/fake-provider.mjs >"$state/provider.log" 2>&1 &
provider=$!
trap 'kill $provider 2>/dev/null; pg_stop "$state/pg"' EXIT
for _ in $(seq 1 100); do
  curl -sf -o /dev/null "$OIDC_ISSUER/.well-known/openid-configuration" && break
  sleep 0.1
done
mkdir -p "$state/logs-$count"
echo "== $count satellites (logs and costliest statements in $state/logs-$count)"
DATABASE_URL="$url" ${WRAP:-} "$build/bench/scale/scale_bench" --count "$count" \
  --sim "$build/tools/satellite-sim/satellite-sim" --open-loop "$build/bench/packages/open_loop" \
  --logs "$state/logs-$count" ${ENROLMENT_ONLY:+--enrolment-only yes} \
  ${REFRESHES_ONLY:+--refreshes-only yes}
