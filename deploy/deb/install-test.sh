#!/usr/bin/env bash
# Installs the package on this machine, runs the installed server the way its unit does and
# removes the package again. Needs root, the test PostgreSQL (SKYVANE_TEST_DATABASE_URL) and the
# development npm packages (the local sign-in provider).
#
#   deploy/deb/install-test.sh build-deb/deb/skyvane-server_<version>_amd64.deb
#
# Without systemd as PID 1 (a container, this CI) the server is started by hand with the unit's
# user, environment file, working directory and no-new-privileges; the unit itself is checked
# by systemd-analyze. Where systemd runs, the same is done, so both places test the same.
set -euo pipefail
cd "$(dirname "$0")/../.."

deb=$(realpath "$1")
[ "$(id -u)" -eq 0 ] || { echo "install-test: needs root (it installs a package)" >&2; exit 1; }
: "${SKYVANE_TEST_DATABASE_URL:?the test PostgreSQL is needed}"

fail() { echo "install-test: $*" >&2; exit 1; }
free_port() {
  node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'
}

# One install test at a time on a machine: the package and its user are the machine's.
exec 9>/tmp/skyvane-server-install-test.lock
flock -w 600 9 || fail "another install test holds the lock"
# A package installed by someone else is not this test's to replace and purge.
if dpkg-query -W -f='${Status}' skyvane-server 2>/dev/null | grep -q 'ok installed'; then
  fail "skyvane-server is installed on this machine; remove it first (dpkg --purge skyvane-server)"
fi

state=$(mktemp -d /tmp/skyvane-install-test.XXXXXX)
chmod 755 "$state"
database="skyvane_install_test_$$"
admin_url=$SKYVANE_TEST_DATABASE_URL
test_url=$(node -e 'const u=new URL(process.argv[1]); u.pathname="/"+process.argv[2]; console.log(u.href)' \
  "$admin_url" "$database")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null
  [ -n "${LOCAL_OIDC_PID:-}" ] && kill "$LOCAL_OIDC_PID" 2>/dev/null
  dpkg --purge skyvane-server >/dev/null 2>&1 || true
  psql -X -q "$admin_url" -c "drop database if exists $database with (force)" >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT

echo "install-test: installing $(basename "$deb")"
dpkg -i "$deb" >"$state/dpkg.log" 2>&1 || { cat "$state/dpkg.log"; fail "dpkg -i failed"; }

# What the maintainer scripts and the files promise.
uid=$(id -u skyvane) || fail "no user skyvane"
[ "$uid" -lt 1000 ] || fail "skyvane is no system user (uid $uid)"
case $(getent passwd skyvane | cut -d: -f7) in */nologin | */false) ;; *) fail "skyvane has a login shell" ;; esac
[ "$(stat -c %a:%U /etc/skyvane-server/server.env)" = 600:root ] || fail "server.env is readable beyond root"
[ -x /usr/bin/skyvane-recurring-container-job ] || fail "no recurring-container job program"

# The unit as installed: its syntax, the programs and users it names, and its exposure.
systemd-analyze verify skyvane-server.service >"$state/verify.log" 2>&1 \
  || { cat "$state/verify.log"; fail "systemd-analyze verify failed"; }
if grep -q . "$state/verify.log"; then cat "$state/verify.log"; fail "systemd-analyze verify complained"; fi
systemd-analyze security --offline=yes --threshold=20 skyvane-server.service >"$state/security.log" 2>&1 \
  || { cat "$state/security.log"; fail "the unit's exposure is above 2.0"; }
grep -o 'Overall exposure level.*' "$state/security.log"

# What the server needs besides its settings file: a database, a sign-in provider and a
# push-service account document (its token endpoint reaches nothing).
psql -X -q "$admin_url" -c "create database $database" >/dev/null
export OIDC_LOCAL_PORT LISTEN_ADDRESS
OIDC_LOCAL_PORT=$(free_port)
port=$(free_port)
LISTEN_ADDRESS=127.0.0.1:$port
source scripts/local-env.sh
local_secrets "$state" >/dev/null
local_oidc_start "$state"
install -o skyvane -g skyvane -m 600 "$state/service-account.json" "$state/credential.json"
install -d -o skyvane -g skyvane -m 700 "$state/home"

# The unit's environment: its settings file, then its own Environment= lines, then what points
# this run at the test's services.
settings=()
while IFS= read -r line; do
  case $line in '' | '#'*) continue ;; esac
  settings+=("$line")
done </etc/skyvane-server/server.env
(
  cd "$state/home"
  exec env -i "${settings[@]}" \
    "GOOGLE_APPLICATION_CREDENTIALS=$state/credential.json" \
    "DATABASE_URL=$test_url" "LISTEN_ADDRESS=$LISTEN_ADDRESS" \
    "OIDC_ISSUER=$OIDC_ISSUER" "OIDC_DOMAIN=$OIDC_DOMAIN" \
    "OIDC_SERVER_CLIENT_SECRET=$OIDC_SERVER_CLIENT_SECRET" "FCM_API_URL=http://127.0.0.1:1" \
    setpriv --reuid=skyvane --regid=skyvane --init-groups --no-new-privs --inh-caps=-all \
    /usr/bin/skyvane-server
) >"$state/server.log" 2>&1 &
server_pid=$!

ready=""
for _ in $(seq 1 600); do
  kill -0 "$server_pid" 2>/dev/null || { cat "$state/server.log"; fail "the server ended"; }
  if [ "$(curl -s -o /dev/null -w '%{http_code}' "http://$LISTEN_ADDRESS/readyz")" = 200 ]; then
    ready=1
    break
  fi
  sleep 0.1
done
[ -n "$ready" ] || { cat "$state/server.log"; fail "/readyz did not answer 200 within 60 s"; }
[ "$(ps -o user= -p "$server_pid")" = skyvane ] || fail "the server does not run as skyvane"
[ "$(curl -sf "http://$LISTEN_ADDRESS/healthz")" = ok ] || fail "/healthz did not answer ok"
# The console is built into the program: its page and a library file come without files on disk.
curl -sf "http://$LISTEN_ADDRESS/" | grep -q '<html' || fail "no console page"
curl -sf -o /dev/null "http://$LISTEN_ADDRESS/static/lib/echarts.js" || fail "no console library"
echo "install-test: the installed server became ready as user skyvane"

kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=""
[ "$status" -eq 0 ] || { cat "$state/server.log"; fail "the server exited with $status after SIGTERM"; }
grep -q 'msg="Shut down"' "$state/server.log" || fail "no orderly shutdown"

dpkg --purge skyvane-server >"$state/dpkg.log" 2>&1 || { cat "$state/dpkg.log"; fail "purge failed"; }
for path in /usr/bin/skyvane-server /lib/systemd/system/skyvane-server.service /etc/skyvane-server; do
  [ ! -e "$path" ] || fail "$path is left after purge"
done
echo "install-test: installed, ran, stopped and purged"
