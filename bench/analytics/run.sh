#!/usr/bin/env bash
# Analytics series benchmark: requests per second and latency percentiles of the four chart
# series (GET /api/analytics/{machineId}/cpu|memory|disk|block-device) for one server with 7 days
# of 15-minute data points (672 points, 8 cores, 3 partitions, 4 block devices), authenticated
# by a paired device's token. The minimal provider of the management benchmark answers discovery.
#
# Usage: bench/analytics/run.sh [duration, default 10s] [connections, default 16]
# BUILD_DIR (default build-bench) holds a Release build of skyvane-server.
set -euo pipefail
cd "$(dirname "$0")/../.."
duration=${1:-10s}
connections=${2:-16}
build=${BUILD_DIR:-build-bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target skyvane-server

source bench/support/api-bench.sh
bench_api_env analytics 18191 25340 19181

# A first start creates the schema.
start_server
stop_server

# One server whose satellite refuses connections; its week of measurements ends now.
psql_local <<SQL
delete from servers;
delete from navari_token;
insert into navari_token (token, device_name) values ('$device_token', 'bench phone');
insert into servers (machine_id, hoster, communication_host, communication_port,
                     communication_token, hostname, ram, uptime, status, last_reported,
                     firewall_enabled, sync_firewall, cost, billing_period, server_name,
                     is_online, auto_update, docker_available)
values ('bench-1', 'hetzner', '127.1.0.1', 22001, md5('token'), 'host-1', 8589934592, 86400, 0,
        0, false, false, 9.5, 1, 'server 1', true, false, false);
insert into block_devices (server_id, name, capacity, warning_temperature, critical_temperature)
select 'bench-1', 'nvme' || d || 'n1', 512000000000, 70000, 80000 from generate_series(0, 3) d;
insert into data_point (id, timestamp, server_id, ram_used, ram_total, ram_available, swap_used,
                        swap_total, swap_available, cpu_temperature)
select 'p' || n, now() - n * interval '15 minutes' + interval '1 minute', 'bench-1',
       (0.4 + 0.2 * random()) * 8589934592, 8589934592, 0, 0, 2147483648, 0, 40 + 10 * random()
from generate_series(0, 671) n;
insert into cpu_data_point (usage, cpu_id, data_point_id, timestamp)
select 100 * random(), 'cpu' || c, dp.id, dp.timestamp
from data_point dp, generate_series(0, 7) c;
insert into disk_data_point (available, total, used, partition, data_point_id, timestamp)
select 0, 100000000000, (0.3 + 0.4 * random()) * 100000000000, p, dp.id, dp.timestamp
from data_point dp, unnest(array['nvme0n1p1', 'nvme0n1p2', 'nvme1n1p1']) p;
insert into block_device_data_point (device, temperature, power_on_time, power_cycle_count,
                                     data_point_id, timestamp)
select 'nvme' || d || 'n1', 35000 + (10000 * random())::int, 1000, 10, dp.id, dp.timestamp
from data_point dp, generate_series(0, 3) d;
analyze;
SQL

start_server
for series in cpu memory disk block-device; do
  path=/api/analytics/bench-1/$series
  points=$(curl -sf -H "Authorization: Bearer $device_token" "http://$LISTEN_ADDRESS$path" | jq length)
  echo "== GET $path ($points points)"
  wrk -t2 -c"$connections" -d"$duration" --latency -H "Authorization: Bearer $device_token" \
    "http://$LISTEN_ADDRESS$path" | grep -E 'Requests/sec|Latency  |50%|90%|99%|Non-2xx|Socket errors'
done
