#!/usr/bin/env bash
# Runs Skyvane Server on a local default: a local PostgreSQL and a local OpenID Connect
# provider with one operator account (state and generated secrets in .local/), the console
# served from ./base on disk, and a few simulated satellites that enrol themselves.
# Variables already set (or in .env) win over the defaults. SIM_SATELLITES=0 starts none.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKYVANE_TESTS=OFF >/dev/null
targets=(skyvane-server)
[ -f tools/satellite-sim/CMakeLists.txt ] && targets+=(satellite-sim)
targets+=(push-sim)
cmake --build build -j"${JOBS:-$(nproc)}" --target "${targets[@]}"

source scripts/local-env.sh
state=$PWD/.local
local_env_start "$state"
trap 'kill $(jobs -p) 2>/dev/null; local_env_stop "$state"' EXIT
local_secrets "$state"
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
echo "Push messages to paired phones: .local/push.log; pair a simulated phone with"
echo "  build/tools/push-sim/push-sim pair --url '<address from the console's pairing dialog>'"

build/skyvane-server &
server_pid=$!

sim=$(find build -name satellite-sim -type f -perm -u+x 2>/dev/null | head -n 1)
if [ -n "$sim" ] && [ "${SIM_SATELLITES:-5}" -gt 0 ]; then
  for _ in $(seq 1 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.2; done
  # Two global firewall rules for the firewall pages (kept if they exist); each satellite pulls
  # them once it has enrolled.
  psql -X -q "$DATABASE_URL" -c "insert into global_ufw_rules (\"to\", \"from\", action, protocol)
    values ('22', 'Anywhere', 'allow', 'tcp'), ('443', 'Anywhere', 'allow', 'tcp')
    on conflict do nothing" >/dev/null 2>&1 || true
  # The simulator reads REGISTRATION_KEY from the environment.
  "$sim" --count "${SIM_SATELLITES:-5}" --server "http://127.0.0.1:$port" \
    >"$state/satellite-sim.log" 2>&1 &
  echo "Simulated satellites: ${SIM_SATELLITES:-5} (log in .local/satellite-sim.log)"
fi
wait "$server_pid"
