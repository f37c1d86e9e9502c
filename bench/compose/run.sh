#!/usr/bin/env bash
# Compose conversion benchmark: a 50-service compose document converted in process (the loader
# alone, and with the conversion and the JSON answer), then posted to
# POST /api/management/server/docker/compose of a running skyvane-server by wrk, authenticated by
# a paired device's token.
#
# Usage: bench/compose/run.sh [duration, default 10s] [connections, default 4]
# BUILD_DIR (default build-bench) holds a Release build.
set -euo pipefail
cd "$(dirname "$0")/../.."
duration=${1:-10s}
connections=${2:-4}
build=${BUILD_DIR:-build-bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYVANE_TESTS=OFF -DSKYVANE_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target skyvane-server compose_bench compose_document

echo "== in process"
"$build/bench/compose/compose_bench" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true

source bench/support/api-bench.sh
bench_api_env compose "${BENCH_HTTP_PORT:-18390}" 25359 "${BENCH_OIDC_PORT:-19380}"
export COMPOSE_DOCUMENT=$work/compose.yaml BENCH_TOKEN=$device_token
"$build/bench/compose/compose_document" >"$COMPOSE_DOCUMENT"
echo "document: $(wc -c <"$COMPOSE_DOCUMENT") bytes, 50 services"

# A first start creates the schema.
start_server
stop_server
psql_local <<SQL
delete from navari_token where device_name = 'compose bench';
insert into navari_token (token, device_name) values ('$device_token', 'compose bench');
SQL
start_server
curl -sf -o /dev/null -X POST -H "Authorization: Bearer $device_token" \
  --data-binary @"$COMPOSE_DOCUMENT" "http://$LISTEN_ADDRESS/api/management/server/docker/compose"
echo "== endpoint: POST /api/management/server/docker/compose, $connections connections"
wrk -t2 -c"$connections" -d"$duration" --latency -s bench/compose/post.lua \
  "http://$LISTEN_ADDRESS/api/management/server/docker/compose" |
  grep -E 'Requests/sec|Latency  |50%|90%|99%|Non-2xx|Socket errors'
stop_server
