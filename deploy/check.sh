#!/usr/bin/env bash
# Checks the deployment files, as the test command's last step: the container recipe and the
# Kubernetes manifests offline, then the Debian package, built from an optimised build in build-deb/,
# checked by lintian, installed on this machine, run, stopped and purged (needs root or sudo and the
# test PostgreSQL in SKYVANE_TEST_DATABASE_URL). The systemd unit is verified and scored once
# installed.
set -euo pipefail
cd "$(dirname "$0")/.."

node tools/deploy/lint-containerfile.mjs deploy/container/Containerfile
node tools/deploy/check-manifests.mjs deploy/kubernetes/*.yaml
node --test tools/deploy/check-manifests.test.mjs

started=$(date +%s)
deb=$(deploy/deb/build.sh)
echo "deploy: package built in $(($(date +%s) - started)) s: $deb"
# Warnings count: the package is kept free of them (deploy/deb/lintian-overrides says why for
# the one that is meant).
lintian --fail-on error,warning "$deb"
# Installing needs root; elsewhere sudo, as the dependency installer does.
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo --preserve-env=SKYVANE_TEST_DATABASE_URL"
$SUDO deploy/deb/install-test.sh "$deb"
