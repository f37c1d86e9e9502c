#!/usr/bin/env bash
# Runs Skyvane Server on a local default: a local PostgreSQL in .local/, local settings.
# Variables already set in the environment (or in .env) win over these defaults.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKYVANE_TESTS=OFF >/dev/null
cmake --build build -j"${JOBS:-$(nproc)}" --target skyvane-server

source scripts/pg.sh
state=$PWD/.local
mkdir -p "$state"
chmod 755 "$state"
pg_start "$state/pg" "${LOCAL_PG_PORT:-54329}"
trap 'pg_stop "$state/pg"' EXIT
pg_as_owner "$PG_BIN/psql" -h "$state/pg" -p "${LOCAL_PG_PORT:-54329}" -U postgres -tAc \
  "select 1 from pg_database where datname = 'skyvane'" | grep -q 1 \
  || pg_as_owner "$PG_BIN/createdb" -h "$state/pg" -p "${LOCAL_PG_PORT:-54329}" -U postgres skyvane

export DATABASE_URL=${DATABASE_URL:-"postgres://postgres@127.0.0.1:${LOCAL_PG_PORT:-54329}/skyvane?sslmode=disable"}
export LISTEN_ADDRESS=${LISTEN_ADDRESS:-:8090}
export ENV=${ENV:-dev}
export REGISTRATION_KEY=${REGISTRATION_KEY:-local-registration-key}

echo "Skyvane Server will listen on ${LISTEN_ADDRESS}: http://localhost:${LISTEN_ADDRESS##*:}/"
build/skyvane-server
