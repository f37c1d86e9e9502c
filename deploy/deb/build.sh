#!/usr/bin/env bash
# Builds the Debian package of Skyvane Server: the server (the console is built in), the
# recurring-container job, the systemd unit and an example environment file. The programs come
# from build-deb/, an optimised build of these two programs alone, at -O2 as Debian builds and
# without debug information, which the package strips anyway and which costs a third more
# compile time. Prints the path of the package. OUT (default build-deb/deb) holds the package
# and its tree.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build-deb
out=${OUT:-$PWD/$build/deb}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DSKYVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target skyvane-server skyvane-recurring-container-job >&2

# A native version: the release line, then the commit count and hash, which only grow.
version="0.1.0"
if git rev-parse --git-dir >/dev/null 2>&1; then
  version+="+git$(git rev-list --count HEAD).$(git rev-parse --short=10 HEAD)"
fi
arch=$(dpkg --print-architecture)
pkg=skyvane-server
root=$out/$pkg
rm -rf "$root"
install -d -m 755 "$root/DEBIAN" "$root/usr/bin" "$root/lib/systemd/system" \
  "$root/etc/skyvane-server" "$root/usr/share/doc/$pkg"

# Stripped as debhelper strips them.
for program in skyvane-server skyvane-recurring-container-job; do
  install -m 755 "$build/$program" "$root/usr/bin/$program"
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/bin/$program"
done
install -m 644 deploy/systemd/skyvane-server.service "$root/lib/systemd/system/"
# Read by systemd as root; it holds the secrets once filled in.
install -m 600 deploy/systemd/server.env "$root/etc/skyvane-server/server.env"
install -m 644 README.md docs/deploy.md "$root/usr/share/doc/$pkg/"
install -m 644 deploy/deb/copyright "$root/usr/share/doc/$pkg/copyright"
# The licences of the console's libraries and fonts that the server carries.
if [ -d base/static/lib/licences ]; then
  install -d -m 755 "$root/usr/share/doc/$pkg/console-licences"
  install -m 644 base/static/lib/licences/* "$root/usr/share/doc/$pkg/console-licences/"
fi
{
  echo "$pkg ($version) unstable; urgency=medium"
  echo
  echo "  * Built from commit $(git rev-parse HEAD 2>/dev/null || echo unknown)."
  echo
  echo " -- Skyvane Server maintainers <maintainers@skyvane.invalid>  $(date -R -d "@${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}")"
} | gzip -9n >"$root/usr/share/doc/$pkg/changelog.gz"
chmod 644 "$root/usr/share/doc/$pkg/changelog.gz"
install -d -m 755 "$root/usr/share/man/man8" "$root/usr/share/lintian/overrides"
for page in skyvane-server.8 skyvane-recurring-container-job.8; do
  gzip -9n <"deploy/deb/$page" >"$root/usr/share/man/man8/$page.gz"
  chmod 644 "$root/usr/share/man/man8/$page.gz"
done
install -m 644 deploy/deb/lintian-overrides "$root/usr/share/lintian/overrides/$pkg"
for script in postinst prerm postrm; do
  install -m 755 "deploy/deb/$script" "$root/DEBIAN/$script"
done
echo /etc/skyvane-server/server.env >"$root/DEBIAN/conffiles"

# The shared libraries the programs link, as dependencies of the package.
shlibs=$(
  cd "$out" && mkdir -p debian &&
    printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$pkg" "$pkg" >debian/control &&
    dpkg-shlibdeps -O "$root/usr/bin/skyvane-server" "$root/usr/bin/skyvane-recurring-container-job" 2>/dev/null |
    sed -n 's/^shlibs:Depends=//p'
)
[ -n "$shlibs" ] || { echo "dpkg-shlibdeps found no libraries" >&2; exit 1; }
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: $pkg
Version: $version
Architecture: $arch
Maintainer: Skyvane Server maintainers <maintainers@skyvane.invalid>
Installed-Size: $size
Depends: adduser, ca-certificates, $shlibs
Recommends: postgresql (>= 15)
Section: admin
Priority: optional
Homepage: https://skyvane.invalid/
Description: control plane of a fleet of Linux servers
 Skyvane Server keeps the inventory and measurements of a fleet of Linux
 servers, talks to the satellite agent on each of them, runs the fleet's
 background jobs and serves the web console and a JSON API. It runs as one
 long-lived process beside PostgreSQL.
 .
 The package holds the server (with the console built in), the program
 that Kubernetes CronJobs run for recurring containers, and a sandboxed
 systemd unit.
CONTROL
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -print0 | sort -z | sed -z 's|^\./||' |
  xargs -0 md5sum >DEBIAN/md5sums)
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/conffiles" "$root/DEBIAN/md5sums"

deb=$out/${pkg}_${version}_${arch}.deb
rm -f "$out"/*.deb
# gzip: a few seconds instead of a minute of xz for the same test.
dpkg-deb --root-owner-group -Zgzip --build "$root" "$deb" >&2
echo "$deb"
