#!/usr/bin/env bash
# Runs Skyvane Server on a local default: a local PostgreSQL in .local/, local settings, the
# console served from ./base on disk. Variables already set (or in .env) win over the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKYVANE_TESTS=OFF >/dev/null
cmake --build build -j"${JOBS:-$(nproc)}" --target skyvane-server

source scripts/local-env.sh
state=$PWD/.local
local_env_start "$state"
trap 'kill $(jobs -p) 2>/dev/null; local_env_stop "$state"' EXIT
export ENV=${ENV:-dev}

echo "Skyvane Server will listen on ${LISTEN_ADDRESS}: http://localhost:${LISTEN_ADDRESS##*:}/"
build/skyvane-server
