#!/usr/bin/env bash
# Live log benchmark: JOURNALS (default 50) browsers each follow a unit's live journal (or, with
# KIND=container, a container's live log) through skyvane-server while the satellite writes RATE
# (default 100) lines per second to each.
# Reports the server process's CPU share, the time from the satellite's write to the browser's
# read, and what the server still holds after the browsers leave.
#
# Usage: bench/journal/run.sh [seconds, default 30]
# BUILD_DIR (default build-bench) holds a Release build of skyvane-server and journal_bench.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-30}
journals=${JOURNALS:-50}
rate=${RATE:-100}
kind=${KIND:-journal}
build=${BUILD_DIR:-build-bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYVANE_TESTS=OFF -DSKYVANE_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target skyvane-server journal_bench

source bench/support/api-bench.sh
bench_api_env journal "${BENCH_HTTP_PORT:-18290}" 25349 "${BENCH_OIDC_PORT:-19280}"
satellite_port=${BENCH_SATELLITE_PORT:-19291}

# A first start creates the schema; the second starts with the servers in place.
start_server
stop_server
psql_local <<SQL
delete from servers where machine_id like 'journal-%';
delete from navari_token where device_name = 'journal bench';
insert into navari_token (token, device_name) values ('$device_token', 'journal bench');
insert into servers (machine_id, hoster, communication_host, communication_port,
                     communication_token, hostname, ram, uptime, status, last_reported,
                     firewall_enabled, sync_firewall, cost, billing_period, server_name,
                     is_online, auto_update, docker_available)
select 'journal-' || n, 'hetzner', '127.0.1.' || n, $satellite_port, md5('token' || n),
       'journal-host-' || n, 8589934592, 86400, 0, 0, false, false, 0, 1, 'journal ' || n,
       true, false, false
from generate_series(1, $journals) as n;
SQL
start_server
sleep 2  # the start-up refresh finds no system information at the benchmark's satellite
echo "== $journals live ${kind} logs, $rate lines/s each, ${seconds} s; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/journal/journal_bench" "${LISTEN_ADDRESS##*:}" "$server_pid" "$device_token" \
  "$satellite_port" journal- "$journals" "$rate" "$seconds" "$kind"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
