#!/usr/bin/env bash
# Sourced by the run command and the benchmarks: starts the local PostgreSQL in .local/ and
# exports the local default settings. Variables already set win over these defaults.

source "$(dirname "${BASH_SOURCE[0]}")/pg.sh"

local_env_start() {
  local state=$1 port=${LOCAL_PG_PORT:-54329}
  mkdir -p "$state"
  chmod 755 "$state"
  pg_start "$state/pg" "$port"
  pg_as_owner "$PG_BIN/psql" -h "$state/pg" -p "$port" -U postgres -tAc \
    "select 1 from pg_database where datname = 'skyvane'" | grep -q 1 \
    || pg_as_owner "$PG_BIN/createdb" -h "$state/pg" -p "$port" -U postgres skyvane
  export DATABASE_URL=${DATABASE_URL:-"postgres://postgres@127.0.0.1:$port/skyvane?sslmode=disable"}
  export LISTEN_ADDRESS=${LISTEN_ADDRESS:-:8090}
  export REGISTRATION_KEY=${REGISTRATION_KEY:-local-registration-key}
}

local_env_stop() {
  pg_stop "$1/pg"
}
