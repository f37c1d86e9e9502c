#!/usr/bin/env bash
# Management API benchmark: requests per second and latency percentiles of
# GET /api/management/server and GET /api/management/server?with-stats for 100 and 1,000
# enrolled servers (40 packages each), authenticated by a paired device's token and by an
# operator token that a minimal provider on loopback introspects (bench/management/fake-provider.mjs).
#
# Usage: bench/management/run.sh [duration, default 10s] [connections, default 16]
# BUILD_DIR (default build-bench) holds a RelWithDebInfo build of skyvane-server.
set -euo pipefail
cd "$(dirname "$0")/../.."
duration=${1:-10s}
connections=${2:-16}
build=${BUILD_DIR:-build-bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYVANE_TESTS=OFF -DSKYVANE_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target skyvane-server

source bench/support/api-bench.sh
bench_api_env management 18190 25339 19180

# Servers whose satellites refuse connections (distinct loopback addresses, closed ports); the
# refresh at start only marks them offline.
enrol() {
  local count=$1
  psql_local <<SQL
delete from servers;
delete from navari_token;
insert into navari_token (token, device_name) values ('$device_token', 'bench phone');
insert into servers (machine_id, hoster, communication_host, communication_port,
                     communication_token, hostname, ram, uptime, status, last_reported,
                     firewall_enabled, sync_firewall, cost, billing_period, server_name,
                     is_online, auto_update, docker_available)
select 'bench-' || n, 'hetzner', '127.1.' || (n / 250) || '.' || (n % 250 + 1), 22000 + n,
       md5('token' || n), 'host-' || lpad(n::text, 5, '0'), 8589934592, 86400, 0, 0,
       false, false, 9.5, 1, 'server ' || n, true, false, n % 3 = 0
from generate_series(1, $count) as n;
insert into operating_systems (version, name, server_id)
select '12', 'Debian', 'bench-' || n from generate_series(1, $count) as n;
insert into packages (name, installed_version, most_recent_version, has_update,
                      is_auto_installed, is_installed, summary, source, architecture, server_id)
select 'pkg-' || p, '1.0', case when p % 5 = 0 then '1.1' else '1.0' end, p % 5 = 0,
       p % 2 = 0, true, 'package ' || p, 'debian', 'amd64', 'bench-' || n
from generate_series(1, $count) as n, generate_series(1, 40) as p;
analyze;
SQL
  psql_local <bench/support/package_stats.sql
}

run_wrk() {
  local label=$1 token=$2 path=$3
  echo "== $label: GET $path"
  wrk -t2 -c"$connections" -d"$duration" --latency -H "Authorization: Bearer $token" \
    "http://$LISTEN_ADDRESS$path" | grep -E 'Requests/sec|Latency  |50%|90%|99%|Non-2xx|Socket errors'
}

# A first start creates the schema.
start_server
stop_server
for count in 100 1000; do
  enrol "$count"
  start_server
  sleep 3  # let the start-up refresh give up on the unreachable satellites
  for path in /api/management/server "/api/management/server?with-stats"; do
    run_wrk "$count servers, device token" "$device_token" "$path"
    run_wrk "$count servers, operator token" "$BENCH_OPERATOR_TOKEN" "$path"
  done
  stop_server
done
