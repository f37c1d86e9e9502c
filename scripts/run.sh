#!/usr/bin/env bash
# Runs Skyvane Server on a local default: a local PostgreSQL and a local OpenID Connect
# provider with one operator account (state and generated secrets in .local/), the console
# served from ./base on disk, a stand-in relay VPN service with relay clients to assign, and a
# few simulated satellites that enrol themselves.
# Variables already set (or in .env) win over the defaults. SIM_SATELLITES=0 starts none.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKYVANE_TESTS=OFF >/dev/null
targets=(skyvane-server)
[ -f tools/satellite-sim/CMakeLists.txt ] && targets+=(satellite-sim)
targets+=(push-sim relay-sim)
cmake --build build -j"${JOBS:-$(nproc)}" --target "${targets[@]}"

source scripts/local-env.sh
state=$PWD/.local
local_env_start "$state"
trap 'kill $(jobs -p) 2>/dev/null; local_env_stop "$state"' EXIT
local_secrets "$state"
local_relay_env "$state"
local_oidc_start "$state"
export ENV=${ENV:-dev}

port=${LISTEN_ADDRESS##*:}
cat <<INFO
Skyvane Server: http://localhost:$port/
Sign in as "$LOCAL_OPERATOR_USER" with the password "$LOCAL_OPERATOR_PASSWORD" (kept in .local/secrets.env).
Registration key for satellites: $REGISTRATION_KEY
INFO

# The local push service: token grants and messages of the server, one line per message.
build/tools/push-sim/push-sim serve --credentials "$GOOGLE_APPLICATION_CREDENTIALS" \
  --listen "127.0.0.1:$PUSH_SIM_PORT" --log "$state/push.log" --phones "$state/phones.tsv" \
  >"$state/push-sim.log" 2>&1 &

# The local relay service: two relay servers with four clients each, new keys on every start.
if [ -n "$LOCAL_RELAY_SIM" ]; then
  build/tools/relay-sim/relay-sim --listen "127.0.0.1:$RELAY_SIM_PORT" --servers 2 --clients 4 \
    >"$state/relay-sim.log" 2>&1 &
fi

sql() { psql -X -q -tA "$DATABASE_URL" -c "$1" 2>/dev/null; }

# Two global firewall rules for the firewall pages (kept if they exist); each satellite pulls
# them once it has enrolled.
seed_rules() {
  sql "insert into global_ufw_rules (\"to\", \"from\", action, protocol)
    values ('22', 'Anywhere', 'allow', 'tcp'), ('443', 'Anywhere', 'allow', 'tcp')
    on conflict do nothing" >/dev/null || true
}

sim=$(find build -name satellite-sim -type f -perm -u+x 2>/dev/null | head -n 1)
satellites=${SIM_SATELLITES:-5}
[ -n "$sim" ] || satellites=0
start_sim() {
  [ "$satellites" -gt 0 ] || return 0
  # The simulator reads REGISTRATION_KEY from the environment and waits for the server.
  "$sim" --count "$satellites" --server "http://127.0.0.1:$port" >"$state/satellite-sim.log" 2>&1 &
  echo "Simulated satellites: $satellites (log in .local/satellite-sim.log)"
}

# A simulated phone, paired once through the pairing stream as the console's dialog does, with
# the operator signed in at the local provider; the hot satellite's alerts reach it.
pair_phone() {
  [ "$(sql "select count(*) from navari_token where device_name <> ''")" = 0 ] || return 0
  local token
  token=$(node tools/oidc/operator-token.mjs 2>>"$state/push-sim.log") || {
    echo "Could not sign the operator in to pair a simulated phone (see .local/push-sim.log)"
    return 0
  }
  build/tools/push-sim/push-sim pair --server "http://127.0.0.1:$port" --bearer "$token" \
    --name "Simulated phone" --phones "$state/phones.tsv" >>"$state/push-sim.log" 2>&1 \
    || echo "Pairing the simulated phone failed (see .local/push-sim.log)"
}

# The container groups every simulated server with Docker starts with, stored for those servers
# (kept if they exist) so the container page shows them. A new fleet is waited for while it enrols.
seed_container_groups() {
  [ "$satellites" -gt 0 ] || return 0
  for _ in $(seq 1 150); do
    [ "$(sql "select count(*) from servers")" -ge "$satellites" ] 2>/dev/null && break
    sleep 0.2
  done
  "$sim" --print-container-groups >"$state/container-groups.json" || return 0
  psql -X -q -v ON_ERROR_STOP=1 -v groups="$(cat "$state/container-groups.json")" "$DATABASE_URL" \
    >/dev/null 2>>"$state/satellite-sim.log" <<'SQL' || echo "Seeding container groups failed"
insert into container_group (id, "group", containers, networks, auto_update, server_id)
select gen_random_uuid()::text, g->>'group', convert_to((g->'containers')::text, 'UTF8'),
       convert_to((g->'networks')::text, 'UTF8'), true, s.machine_id
from servers s, jsonb_array_elements(:'groups'::jsonb) g
where s.docker_available
on conflict do nothing;
SQL
}

# A recurring container on every simulated server with Docker, created through the API so it is
# scheduled at once: it runs every two minutes, and its runs show a few lines and an exit code.
# Servers that have it already keep theirs.
seed_recurring_containers() {
  [ "$satellites" -gt 0 ] || return 0
  [ "$(sql "select count(*) from recurring_container")" = 0 ] || return 0
  local token id
  token=$(node tools/oidc/operator-token.mjs 2>>"$state/satellite-sim.log") || return 0
  for id in $(sql "select machine_id from servers where docker_available"); do
    curl -sf -o /dev/null -X POST -H "Authorization: Bearer $token" \
      "http://127.0.0.1:$port/api/management/server/$id/container-recurring" \
      -d '{"name":"report","schedule":"*/2 * * * *","suspended":false,
           "container":{"image":"alpine:3.20","command":["sh","-c","make report"]}}' \
      || echo "Seeding a recurring container for $id failed"
  done
}

wait_for_server() {
  for _ in $(seq 1 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/" && return 0; sleep 0.2; done
}

# A fleet enrolled by an earlier run listens before the server starts, so the server's start-up
# refresh reaches it; a new fleet enrols once the server (and its schema) is up.
if [ "$(sql "select count(*) from servers")" -gt 0 ] 2>/dev/null; then
  seed_rules
  start_sim
  build/skyvane-server &
  server_pid=$!
  wait_for_server
  pair_phone
  seed_container_groups
  seed_recurring_containers
else
  build/skyvane-server &
  server_pid=$!
  wait_for_server
  seed_rules
  pair_phone
  start_sim
  (seed_container_groups; seed_recurring_containers) &
fi
echo "Push messages to the paired phone: .local/push.log"
wait "$server_pid"
