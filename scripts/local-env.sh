#!/usr/bin/env bash
# Sourced by the run command and the benchmarks: starts the local PostgreSQL in .local/ and
# exports the local default settings. Variables already set win over these defaults.

source "$(dirname "${BASH_SOURCE[0]}")/pg.sh"

local_env_start() {
  local state=$1 port=${LOCAL_PG_PORT:-25329}
  mkdir -p "$state"
  chmod 755 "$state"
  pg_start "$state/pg" "$port"
  pg_as_owner "$PG_BIN/psql" -h "$state/pg" -p "$port" -U postgres -tAc \
    "select 1 from pg_database where datname = 'skyvane'" | grep -q 1 \
    || pg_as_owner "$PG_BIN/createdb" -h "$state/pg" -p "$port" -U postgres skyvane
  export DATABASE_URL=${DATABASE_URL:-"postgres://postgres@127.0.0.1:$port/skyvane?sslmode=disable"}
  export LISTEN_ADDRESS=${LISTEN_ADDRESS:-:8090}
}

# Secrets of the local setup, generated once into the state folder and kept there.
local_secrets() {
  local state=$1
  if [ ! -f "$state/secrets.env" ]; then
    umask 077
    {
      echo "OIDC_SERVER_CLIENT_SECRET=$(openssl rand -hex 24)"
      echo "LOCAL_OPERATOR_PASSWORD=$(openssl rand -base64 12 | tr -d '/+=')"
      echo "LOCAL_REGISTRATION_KEY=$(openssl rand -hex 16)"
    } >"$state/secrets.env"
  fi
  set -a
  source "$state/secrets.env"
  set +a
  export REGISTRATION_KEY=${REGISTRATION_KEY:-$LOCAL_REGISTRATION_KEY}
  # A service-account document of the push service's form, with a key made here once; its token
  # endpoint is the local stand-in push service (tools/push-sim), so it reaches no real one.
  if [ ! -f "$state/push-key.pem" ]; then
    (umask 077; openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$state/push-key.pem" 2>/dev/null)
  fi
  export PUSH_SIM_PORT=${PUSH_SIM_PORT:-9085}
  local key
  key=$(awk '{printf "%s\\n", $0}' "$state/push-key.pem")
  (umask 077; cat >"$state/service-account.json" <<JSON
{"type": "service_account", "project_id": "skyvane-local", "private_key_id": "local",
 "private_key": "$key", "client_email": "push@skyvane-local.invalid",
 "token_uri": "http://127.0.0.1:$PUSH_SIM_PORT/token"}
JSON
  )
  export FCM_API_URL=${FCM_API_URL:-http://127.0.0.1:$PUSH_SIM_PORT}
  export GOOGLE_APPLICATION_CREDENTIALS=${GOOGLE_APPLICATION_CREDENTIALS:-$state/service-account.json}
}

# The local stand-in relay service (tools/relay-sim), unless RELAY_VPN_SERVER names another; its
# access token is made here once. Sets LOCAL_RELAY_SIM when the stand-in is to be started.
local_relay_env() {
  local state=$1
  if ! grep -q '^LOCAL_RELAY_TOKEN=' "$state/secrets.env"; then
    (umask 077; echo "LOCAL_RELAY_TOKEN=$(openssl rand -hex 24)" >>"$state/secrets.env")
  fi
  set -a
  source "$state/secrets.env"
  set +a
  export RELAY_SIM_PORT=${RELAY_SIM_PORT:-9087}
  LOCAL_RELAY_SIM=
  if [ -z "${RELAY_VPN_SERVER:-}" ]; then
    LOCAL_RELAY_SIM=1
    export RELAY_VPN_SERVER=http://127.0.0.1:$RELAY_SIM_PORT
    export RELAY_VPN_SERVER_ACCESS_TOKEN=$LOCAL_RELAY_TOKEN
  fi
}

# The local OpenID Connect provider (tools/oidc), with the console's and the server's clients.
local_oidc_start() {
  local state=$1 port=${OIDC_LOCAL_PORT:-9080}
  export OIDC_LOCAL_PORT=$port
  export OIDC_ISSUER=${OIDC_ISSUER:-http://localhost:$port}
  export OIDC_DOMAIN=${OIDC_DOMAIN:-localhost:$port}
  export OIDC_FRONTEND_CLIENT_ID=${OIDC_FRONTEND_CLIENT_ID:-skyvane-console}
  export OIDC_SERVER_CLIENT_ID=${OIDC_SERVER_CLIENT_ID:-skyvane-server}
  export SERVER_URL=${SERVER_URL:-http://localhost:${LISTEN_ADDRESS##*:}}
  export LOCAL_OPERATOR_USER=${LOCAL_OPERATOR_USER:-operator}
  node tools/oidc/local-provider.mjs >"$state/oidc.log" 2>&1 &
  LOCAL_OIDC_PID=$!
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "$OIDC_ISSUER/.well-known/openid-configuration" && return 0
    sleep 0.1
  done
  echo "the local OpenID Connect provider did not start:" >&2
  cat "$state/oidc.log" >&2
  return 1
}

local_env_stop() {
  [ -n "${LOCAL_OIDC_PID:-}" ] && kill "$LOCAL_OIDC_PID" 2>/dev/null
  pg_stop "$1/pg"
}
