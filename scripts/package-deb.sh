#!/usr/bin/env bash
# Builds the Debian package zavrin_<version>_<arch>.deb: the program and zavrinctl in
# /usr/lib/zavrin (zavrin and zavrinctl on the PATH through /usr/bin), the service unit and the unit
# of its status page, the desktop entry and the icon theme's icons, manual pages and zavrinctl's
# bash completion.
#
#   scripts/package-deb.sh [--build DIR] [--out DIR]
#
# Builds the two programs in Release with Debian's hardening flags in DIR (default build-package),
# puts the package into --out (default: the build folder) and prints its path on the last line.
#
# The program keeps its settings file beside itself. /usr is no place for changing files, so the
# package puts a link there, /usr/lib/zavrin/zavrin.QKX -> /var/lib/zavrin/zavrin.QKX: the
# program writes through the link, the service (root) into /var/lib/zavrin, which purging removes;
# the settings lock lies there too (zavrin.QKX.lock, 0600, made by postinst).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-package"
out=""
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --out) out=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done
out=${out:-$build}
jobs=${ZAVRIN_JOBS:-$(nproc)}

bash "$root/scripts/ensure-packages.sh" $(cat "$root/scripts/build-packages.txt") dpkg-dev

# Debian's flags: fortified functions, stack protector, read-only relocations bound at start.
cflags=$(dpkg-buildflags --get CXXFLAGS)
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DZAVRIN_TESTS=OFF \
      -DCMAKE_CXX_FLAGS="$cppflags $cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags -Wl,-z,now" >/dev/null
cmake --build "$build" -j "$jobs" --target zavrin zavrinctl

version=$("$build/zavrinctl" --version | awk '{print $2}')
arch=$(dpkg --print-architecture)
email=$(sed -n 's/^ZAVRIN_SUPPORT_EMAIL:STRING=//p' "$build/CMakeCache.txt")
maintainer="Halvernstack <${email}>"
package="zavrin_${version}_${arch}"

stage="$build/deb/$package"
rm -rf "$stage"
mkdir -p "$stage/DEBIAN"
umask 022

install -d "$stage/usr/lib/zavrin" "$stage/usr/bin"
for program in zavrin zavrinctl; do
  install -m 0755 "$build/$program" "$stage/usr/lib/zavrin/$program"
  strip --remove-section=.comment --remove-section=.note --strip-unneeded \
        "$stage/usr/lib/zavrin/$program"
  ln -s "../lib/zavrin/$program" "$stage/usr/bin/$program"
done
ln -s /var/lib/zavrin/zavrin.QKX "$stage/usr/lib/zavrin/zavrin.QKX"
# The lock a running program holds on its settings file stands beside the file the link ends in,
# /var/lib/zavrin/zavrin.QKX.lock, which postinst makes (root's, 0600): only those who may write
# the settings may hold it.

# The unit is the one the installer writes, from the same text.
install -d "$stage/lib/systemd/system"
"$build/zavrinctl" service-unit /usr/lib/zavrin/zavrin >"$stage/lib/systemd/system/ZAVRIN.service"
chmod 0644 "$stage/lib/systemd/system/ZAVRIN.service"
# The status page and metrics listener beside it, not enabled either.
install -m 0644 "$root/packaging/deb/zavrin-status.service" "$stage/lib/systemd/system/"

install -D -m 0644 "$root/packaging/zavrin.desktop" "$stage/usr/share/applications/zavrin.desktop"
for png in "$root"/data/icons/hicolor/*/apps/zavrin.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  install -D -m 0644 "$png" "$stage/usr/share/icons/hicolor/$size/apps/zavrin.png"
done
install -D -m 0644 "$root/data/icons/zavrin.svg" "$stage/usr/share/icons/hicolor/scalable/apps/zavrin.svg"

install -d "$stage/usr/share/man/man1"
for page in zavrin.1 zavrinctl.1; do
  gzip -9n <"$root/packaging/man/$page" >"$stage/usr/share/man/man1/$page.gz"
done
install -D -m 0644 "$root/packaging/bash-completion/zavrinctl" \
        "$stage/usr/share/bash-completion/completions/zavrinctl"

doc="$stage/usr/share/doc/zavrin"
install -d "$doc"
install -m 0644 "$root/packaging/deb/copyright" "$doc/copyright"
# A changelog dated by the last commit, so that the same sources give the same package.
date=$(git -C "$root" log -1 --format=%cD 2>/dev/null || date -R)
printf 'zavrin (%s) unstable; urgency=medium\n\n  * Package of the build.\n\n -- %s  %s\n' \
       "$version" "$maintainer" "$date" | gzip -9n >"$doc/changelog.gz"

for script in postinst prerm postrm; do
  install -m 0755 "$root/packaging/deb/$script" "$stage/DEBIAN/$script"
done

# The libraries the programs link, as Debian's tools name them.
shlibs="$build/deb/shlibs"
rm -rf "$shlibs" && mkdir -p "$shlibs/debian"
printf 'Source: zavrin\n\nPackage: zavrin\nArchitecture: any\n' >"$shlibs/debian/control"
depends=$(cd "$shlibs" && dpkg-shlibdeps -O -e"$stage/usr/lib/zavrin/zavrin" \
          -e"$stage/usr/lib/zavrin/zavrinctl" | sed -n 's/^shlibs:Depends=//p')

size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<EOF
Package: zavrin
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Recommends: qt6-translations-l10n
Section: net
Priority: optional
Description: TCP and UDP port forwarder with a window and a command line
 Halvernstack ZAVRIN forwards TCP and UDP ports: each forwarding operation
 listens on a local address and port and relays every connector to a remote
 host and port. Allow and block ranges, session limits, UDP inactivity
 timeouts, relayed ICMP errors and a session log in a format of your own.
 .
 The package holds the program with its main window, zavrinctl for shells
 and scripts, the systemd service ZAVRIN.service and zavrin-status.service,
 a status page and Prometheus metrics on 127.0.0.1:9177; neither is enabled
 nor started by the installation. An upgrade restarts a running one.
EOF

(cd "$stage" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | sort -z |
   xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

mkdir -p "$out"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$out/$package.deb" >/dev/null
echo "$out/$package.deb"
