#!/usr/bin/env bash
# Recurring container benchmark: CONTAINERS (default 1,000) recurring containers on SERVERS
# (default 250) servers, all due in the same minute, run through skyvane-server against
# satellites that stream LINES (default 20) output lines each, one every PAUSE_MS (default 100).
# The containers are stored before the server starts, so its start-up schedules them.
# Reports the runs completed, the log lines stored per second, and the server's peak threads
# and resident size.
#
# Usage: bench/recurring/run.sh
# BUILD_DIR (default build-bench) holds a Release build of skyvane-server and recurring_bench.
set -euo pipefail
cd "$(dirname "$0")/../.."
containers=${CONTAINERS:-1000}
servers=${SERVERS:-250}
lines=${LINES:-20}
pause_ms=${PAUSE_MS:-100}
build=${BUILD_DIR:-build-bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYVANE_TESTS=OFF -DSKYVANE_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target skyvane-server recurring_bench

source bench/support/api-bench.sh
bench_api_env recurring "${BENCH_HTTP_PORT:-18292}" 25351 "${BENCH_OIDC_PORT:-19282}"
satellite_port=${BENCH_SATELLITE_PORT:-19293}

# The minute all runs are due: the next full minute at least 30 s away, so the server is up.
fire=$(( ($(date +%s) + 30 + 59) / 60 * 60 ))
minute=$(date -d "@$fire" +%-M)
hour=$(date -d "@$fire" +%-H)

# A first start creates the schema; the second starts with the servers and containers in place.
start_server
stop_server
psql_local <<SQL
delete from recurring_container_log_entry;
delete from recurring_container_run;
delete from recurring_container;
delete from servers where machine_id like 'recurring-%';
insert into servers (machine_id, hoster, communication_host, communication_port,
                     communication_token, hostname, ram, uptime, status, last_reported,
                     firewall_enabled, sync_firewall, cost, billing_period, server_name,
                     is_online, auto_update, docker_available)
select 'recurring-' || n, 'hetzner', '127.0.' || (1 + n / 250) || '.' || (1 + n % 250),
       $satellite_port, md5('token' || n), 'recurring-host-' || n, 8589934592, 86400, 0, 0,
       false, false, 0, 1, 'recurring ' || n, true, false, true
from generate_series(0, $servers - 1) as n;
insert into recurring_container (id, schedule, name, suspended, server_id, container)
select gen_random_uuid(), '$minute $hour * * *', 'report-' || n, false,
       'recurring-' || (n % $servers),
       convert_to('{"image":"alpine:3.20","command":["sh","-c","./report"]}', 'UTF8')
from generate_series(0, $containers - 1) as n;
SQL
export LOG_LEVEL=${BENCH_LOG_LEVEL:-error}
start_server
echo "== $containers recurring containers on $servers servers due at $(date -d "@$fire" +%H:%M)," \
     "$lines lines each every $pause_ms ms; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/recurring/recurring_bench" "$server_pid" "$satellite_port" "$servers" \
  "$containers" "$lines" "$pause_ms" "$fire" "$DATABASE_URL"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
cp "$work/server.log" "$state/server.log"
echo "server log: $state/server.log ($(grep -c 'level=ERROR' "$state/server.log" || true) error lines)"
