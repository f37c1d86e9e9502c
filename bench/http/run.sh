#!/usr/bin/env bash
# HTTP benchmark: requests per second and latency percentiles of /static/index.js, of the
# largest console file (the chart library) gzip-compressed, and of the index page with
# keep-alive, against skyvane-server and, in the same run, nginx serving the same files
# (worker_processes auto, gzip_static with the build's own .gz files).
# Usage: bench/http/run.sh [duration, default 10s] [connections, default 32]
set -euo pipefail
cd "$(dirname "$0")/../.."
duration=${1:-10s}
connections=${2:-32}

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKYVANE_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target skyvane-server

source scripts/local-env.sh
state=$PWD/.local
work=$(mktemp -d /tmp/skyvane-bench-http.XXXXXX)
export LISTEN_ADDRESS=127.0.0.1:18090
local_env_start "$state"
local_secrets "$state"
OIDC_LOCAL_PORT=19080 local_oidc_start "$state"
cleanup() {
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  local_env_stop "$state"
  rm -rf "$work"
}
trap cleanup EXIT

unset ENV
build/skyvane-server >"$work/server.log" 2>&1 &
server_pid=$!

# nginx's workers run unprivileged: give them a readable copy of the same files.
mkdir -p "$work/root"
cp -r base/static "$work/root/static"
cp build/base/skyvane_static_compressed/static/lib/echarts.js.gz "$work/root/static/lib/"
chmod -R a+rX "$work"

cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  gzip_static on;
  server {
    listen 127.0.0.1:18091;
    root $work/root;
    location /static/ { add_header Service-Worker-Allowed /; }
  }
}
CONF
nginx -c "$work/nginx.conf"

for _ in $(seq 1 100); do curl -sf -o /dev/null http://127.0.0.1:18090/static/index.js && break; sleep 0.1; done

run_wrk() {
  local label=$1 url=$2
  shift 2
  echo "== $label ($url)"
  wrk -t2 -c"$connections" -d"$duration" --latency "$@" "$url" |
    grep -E 'Requests/sec|Transfer/sec|Latency|50%|90%|99%|Non-2xx|Socket errors'
}
# Both answers must be the same compressed bytes for the comparison to be fair.
for port in 18090 18091; do
  curl -s -H 'Accept-Encoding: gzip' -D - -o /dev/null "http://127.0.0.1:$port/static/lib/echarts.js" |
    grep -iE '^(content-encoding|content-length)' | tr -d '\r' | sed "s/^/  :$port /"
done
run_wrk "skyvane-server static file" http://127.0.0.1:18090/static/index.js
run_wrk "nginx static file" http://127.0.0.1:18091/static/index.js
run_wrk "skyvane-server index page" http://127.0.0.1:18090/servers/overview
gz=(-H 'Accept-Encoding: gzip')
run_wrk "skyvane-server largest file, gzip" http://127.0.0.1:18090/static/lib/echarts.js "${gz[@]}"
run_wrk "nginx largest file, gzip_static" http://127.0.0.1:18091/static/lib/echarts.js "${gz[@]}"
