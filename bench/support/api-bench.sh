# Sourced by the HTTP benchmarks (run from the repository's root): a local PostgreSQL of their own
# under .local/bench-<name>, the minimal OpenID Connect provider of bench/management (it answers
# BENCH_OPERATOR_TOKEN as active), and the helpers to start and stop the server in $build.
#
#   bench_api_env <name> <http port> <PostgreSQL port> <provider port>
#
# Sets state, work, device_token; exports the server's settings; cleans up on exit.

source scripts/local-env.sh

bench_api_env() {
  local name=$1
  state=$PWD/.local/bench-$name  # under .local/, which git ignores
  work=$(mktemp -d "/tmp/skyvane-bench-$name.XXXXXX")
  export LISTEN_ADDRESS=127.0.0.1:$2
  export LOCAL_PG_PORT=${LOCAL_PG_PORT:-$3}
  export LOG_LEVEL=error ENV=dev  # no alert traffic, no per-request log lines
  trap bench_api_cleanup EXIT
  local_env_start "$state"
  local_secrets "$state"
  export OIDC_SERVER_CLIENT_ID=skyvane-server
  export BENCH_OIDC_PORT=$4
  export OIDC_ISSUER=http://127.0.0.1:$BENCH_OIDC_PORT
  export BENCH_OPERATOR_TOKEN
  BENCH_OPERATOR_TOKEN=$(openssl rand -hex 24)
  device_token=$(openssl rand -hex 24)
  node bench/management/fake-provider.mjs >"$work/provider.log" 2>&1 &
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "$OIDC_ISSUER/.well-known/openid-configuration" && return 0
    sleep 0.1
  done
  cat "$work/provider.log" >&2
  return 1
}

# Ends the server, the provider and whatever else the run left in the background.
bench_api_cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  wait 2>/dev/null || true
  local_env_stop "$state" || true
  rm -rf "$work"
}

psql_local() { pg_as_owner "$PG_BIN/psql" -q -v ON_ERROR_STOP=1 "$DATABASE_URL" "$@"; }

start_server() {
  "$build/skyvane-server" >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 600); do
    curl -s -o /dev/null "http://$LISTEN_ADDRESS/api/management/server" && return 0
    sleep 0.1
  done
  cat "$work/server.log" >&2
  return 1
}

stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}
