#!/usr/bin/env bash
# Server list with and without package counters under an open-loop load: GET
# /api/management/server and ?with-stats at a fixed request rate (bench/packages/open_loop.cc,
# latency measured from each request's due time), for 1,000 and 10,000 servers with 100 packages
# each, authenticated by a paired device's token. The counters table holds what the packages
# table holds. The server's resident memory is printed after start, after the loads and when
# idle again.
#
# Usage: bench/packages/list_run.sh [rate, default 200] [seconds, default 20]
# BUILD_DIR (default build-bench) holds a Release build with -DSKYVANE_BENCH=ON.
set -euo pipefail
cd "$(dirname "$0")/../.."
rate=${1:-200}
seconds=${2:-20}
build=${BUILD_DIR:-build-bench}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYVANE_TESTS=OFF \
  -DSKYVANE_BENCH=ON >/dev/null
ninja -C "$build" -j2 skyvane-server open_loop >/dev/null

source bench/support/api-bench.sh
bench_api_env packages 18191 25341 19181

# Servers whose satellites refuse connections; the refresh at start only marks them offline.
enrol() {
  local count=$1
  psql_local <<SQL
-- In chunks, each its own transaction.
do \$\$
declare
  ids text[];
begin
  loop
    select array_agg(machine_id) into ids from (select machine_id from servers limit 500) s;
    exit when ids is null;
    delete from servers where machine_id = any(ids);
    commit;
  end loop;
end
\$\$;
delete from navari_token;
insert into navari_token (token, device_name) values ('$device_token', 'bench phone');
-- In chunks, each its own transaction.
do \$\$
declare
  first int;
begin
  for first in select generate_series(1, $count, 500) loop
    insert into servers (machine_id, hoster, communication_host, communication_port,
                         communication_token, hostname, ram, uptime, status, last_reported,
                         firewall_enabled, sync_firewall, cost, billing_period, server_name,
                         is_online, auto_update, docker_available)
    select 'bench-' || n, 'hetzner', '127.1.' || (n / 250) || '.' || (n % 250 + 1),
           22000 + n % 20000, md5('token' || n), 'host-' || lpad(n::text, 5, '0'), 8589934592,
           86400, 0, 0, false, false, 9.5, 1, 'server ' || n, true, false, n % 3 = 0
    from generate_series(first, least(first + 499, $count)) as n;
    insert into operating_systems (version, name, server_id)
    select '12', 'Debian', 'bench-' || n from generate_series(first, least(first + 499, $count)) as n;
    insert into packages (name, installed_version, most_recent_version, has_update,
                          is_auto_installed, is_installed, summary, source, architecture,
                          server_id)
    select 'pkg-' || p, '1.0', case when p % 5 = 0 then '1.1' else '1.0' end, p % 5 = 0,
           p % 2 = 0, p % 7 <> 0, 'package ' || p, 'debian', 'amd64', 'bench-' || n
    from generate_series(first, least(first + 499, $count)) as n, generate_series(1, 100) as p;
    commit;
  end loop;
end
\$\$;
analyze;
SQL
  psql_local <bench/support/package_stats.sql
}

load() {
  local label=$1 path=$2 r=$3
  echo "== $label: GET $path at $r/s"
  "$build/bench/packages/open_loop" "http://$LISTEN_ADDRESS$path" "$r" "$seconds" 32 \
    "Authorization: Bearer $device_token" || true
}

# Five requests one after the other: the first queries the database, the rest are answered from
# the kept list.
single() {
  local path=$1
  for _ in 1 2 3 4 5; do
    curl -s -o /dev/null -w '%{time_total}\n' -H "Authorization: Bearer $device_token" \
      "http://$LISTEN_ADDRESS$path"
  done | awk '{a[NR]=$1} END {printf "single requests: first (queried) %.1f ms, then %.1f to %.1f ms\n", a[1]*1000, a[2]*1000, a[5]*1000}'
}

# The server's resident memory, from the kernel's accounting.
rss() {
  echo "resident memory $1: $(awk '/^VmRSS/ {printf "%.1f MiB", $2 / 1024}' /proc/"$server_pid"/status)"
}

# A fleet that changes: one server's row written every half second, so the list is queried
# again after each write.
changing() {
  while true; do
    psql_local -c "update servers set uptime = uptime + 1 where machine_id = 'bench-1'"
    sleep 0.5
  done
}

start_server
stop_server
for count in 1000 10000; do
  enrol "$count"
  start_server
  sleep 3
  rss "after start"
  for path in /api/management/server "/api/management/server?with-stats"; do
    echo "== $count servers: GET $path"
    single "$path"
    if [ "$count" = 1000 ]; then load "$count servers" "$path" "$rate"; fi
    if [ "$count" = 10000 ]; then load "$count servers" "$path" 10; fi
  done
  changing &
  changer=$!
  load "$count servers, one server written every 0.5 s" "/api/management/server?with-stats" \
    "$([ "$count" = 1000 ] && echo "$rate" || echo 10)"
  kill "$changer"; wait "$changer" 2>/dev/null || true
  rss "after the loads"
  sleep 10
  rss "idle 10 s later"
  stop_server
done
