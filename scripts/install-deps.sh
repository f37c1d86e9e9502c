#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  libboost-system1.81-dev libboost-url1.81-dev libboost1.81-dev
  libpq-dev postgresql-15 postgresql-contrib-15
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libyaml-cpp-dev libyaml-dev libfmt-dev
  libkainjow-mustache-dev zlib1g-dev libbrotli-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # The fuzz targets: clang 16 with libFuzzer's runtime; llvm's symbolizer names a finding's frames.
  clang-16 libclang-rt-16-dev llvm
  wrk nginx-light prometheus pgbouncer
  systemd lintian adduser util-linux
)

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

command -v npm >/dev/null || { echo 'npm is required (Node.js 20)'; missing_node=1; }
if [ -n "${missing_node:-}" ]; then
  ${SUDO:-} apt-get install -y -qq --no-install-recommends nodejs npm
fi

# Development-only npm packages (local sign-in provider, browser tests), pinned by the lock file.
if [ -f tools/package.json ]; then
  if [ ! -d tools/node_modules ] || [ tools/package-lock.json -nt tools/node_modules ]; then
    (cd tools && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi

# The console's libraries (runtime, pinned by the lock file), copied into base/static/lib.
if [ ! -d console/node_modules ] || [ console/package-lock.json -nt console/node_modules ]; then
  (cd console && npm ci --no-audit --no-fund --loglevel=error)
fi
scripts/console-libs.sh
