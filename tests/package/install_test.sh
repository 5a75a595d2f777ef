#!/usr/bin/env bash
# Installs the Debian package, runs what it installed and removes it again, on a copy of this
# machine: a private mount namespace with an overlay over the root file system (the machine's
# own files stay untouched; everything written lands in a tmpfs) and a network namespace of its
# own with loopback only. Afterwards nothing of the package may be left in the overlay but
# dpkg's own records.
#
#   tests/package/install_test.sh PACKAGE.deb
#
# Skips (exit 0, a line starting with SKIPPED) where root, namespaces or overlayfs are missing.
set -euo pipefail

skip() {
  echo "SKIPPED: $*"
  exit 0
}

if [ "${1:-}" != --inside ]; then
  [ $# -eq 1 ] || { echo "usage: $0 PACKAGE.deb" >&2; exit 2; }
  deb=$(realpath "$1")
  [ -f "$deb" ] || { echo "no package at $1" >&2; exit 2; }
  [ "$(id -u)" -eq 0 ] || skip "needs root (a mount namespace with an overlay over /)"
  command -v unshare >/dev/null || skip "needs unshare (util-linux)"
  unshare -m -n true 2>/dev/null || skip "needs mount and network namespaces (unshare -m -n)"
  exec unshare -m -n --propagation private bash "$0" --inside "$deb"
fi

deb=$2
scratch=$(mktemp -d)
mount -t tmpfs -o size=512m tmpfs "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" \
      "$scratch/root" 2>/dev/null || skip "needs overlayfs over the root file system"
root=$scratch/root
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
for folder in run tmp; do
  mount -t tmpfs tmpfs "$root/$folder"
done
ip link set lo up
cp "$deb" "$root/tmp/zavrin.deb"

echo "== install, run and remove $(basename "$deb")"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home LANG=C.UTF-8 \
       QT_QPA_PLATFORM=offscreen /bin/bash -euo pipefail -c '
fail() { echo "FAILED: $*"; exit 1; }
mkdir -p /tmp/home

dpkg -i /tmp/zavrin.deb
[ "$(command -v zavrinctl)" = /usr/bin/zavrinctl ] || fail "zavrinctl is not on the PATH"
[ "$(command -v zavrin)" = /usr/bin/zavrin ] || fail "zavrin is not on the PATH"
zavrinctl --version
[ -d /var/lib/zavrin ] || fail "no /var/lib/zavrin"
[ "$(readlink /usr/lib/zavrin/zavrin.QKX)" = /var/lib/zavrin/zavrin.QKX ] ||
  fail "the settings file beside the program is not the link into /var/lib/zavrin"
systemd-analyze verify /lib/systemd/system/ZAVRIN.service /lib/systemd/system/zavrin-status.service
# The service unit writes only its own folders, keeps only the two network powers, reloads by
# SIGHUP, waits for the network, and is no more exposed than the 2.7 of its first hardening.
unit=/lib/systemd/system/ZAVRIN.service
for line in "ReadWritePaths=/var/lib/zavrin" "ProtectSystem=strict" "ProtectHome=yes" \
            "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_NET_RAW" \
            "ExecReload=/bin/kill -HUP \$MAINPID" "Wants=network-online.target" \
            "After=network-online.target"; do
  grep -qxF "$line" $unit || fail "the unit lacks $line"
done
[ "$(grep -c "^ReadWritePaths=" $unit)" -eq 1 ] || fail "the unit writes more than /var/lib/zavrin"
for unit in ZAVRIN zavrin-status; do
  exposure=$(systemd-analyze security --offline=yes /lib/systemd/system/$unit.service |
             sed -n "s/.*Overall exposure level for $unit.service: \([0-9.]*\).*/\1/p")
  echo "systemd-analyze security $unit.service: $exposure"
  awk -v e="$exposure" "BEGIN { exit !(e != \"\" && e <= 2.7) }" || fail "$unit: exposure $exposure"
done
desktop-file-validate /usr/share/applications/zavrin.desktop
# The window class the program gives its windows (its application name), and its icon.
grep -qx "StartupWMClass=Halvernstack ZAVRIN" /usr/share/applications/zavrin.desktop ||
  fail "the menu entry names another window class"
grep -qx "Icon=zavrin" /usr/share/applications/zavrin.desktop || fail "the menu entry has no icon"
[ -f /usr/share/icons/hicolor/48x48/apps/zavrin.png ] || fail "no icon in the theme"
man -w zavrin zavrinctl
bash -c "source /usr/share/bash-completion/bash_completion
         _completion_loader zavrinctl
         COMP_WORDS=(zavrinctl imp); COMP_CWORD=1; COMP_LINE=\"zavrinctl imp\"; COMP_POINT=13
         _zavrinctl
         [ \"\${COMPREPLY[*]}\" = \"import import-rinetd\" ]" || fail "bash completion"
bash -c "source /usr/share/bash-completion/bash_completion
         _completion_loader zavrinctl
         COMP_WORDS=(zavrinctl metrics --li); COMP_CWORD=2; COMP_LINE=\"zavrinctl metrics --li\"
         COMP_POINT=22
         _zavrinctl
         [ \"\${COMPREPLY[*]}\" = \"--listen\" ]" || fail "bash completion of metrics --listen"
man zavrinctl 2>/dev/null | grep -q "metrics --listen" || fail "man zavrinctl lacks metrics --listen"
man zavrin 2>/dev/null | grep -q "SIGHUP" || fail "man zavrin says nothing of SIGHUP"

# The settings go through the link into /var/lib/zavrin, where the service keeps them.
zavrinctl add tcp --local-port 7000 --remote 127.0.0.1:7001
[ -f /var/lib/zavrin/zavrin.QKX ] || fail "zavrinctl did not write /var/lib/zavrin/zavrin.QKX"

python3 -c "
import socket
s = socket.socket(); s.bind((\"127.0.0.1\", 7001)); s.listen(1)
c, _ = s.accept(); c.sendall(c.recv(64)); c.close()
" &
echo_server=$!

zavrin -noinstall >/tmp/zavrin.log 2>&1 &
program=$!
for _ in $(seq 200); do
  [ -S /run/zavrin/control ] && break
  kill -0 $program 2>/dev/null || { cat /tmp/zavrin.log; fail "the program ended"; }
  sleep 0.1
done
[ -S /run/zavrin/control ] || { cat /tmp/zavrin.log; fail "no control socket within 20 s"; }
zavrinctl start 1
answer=$(python3 -c "
import socket
c = socket.create_connection((\"127.0.0.1\", 7000), timeout=10)
c.sendall(b\"through the package\"); print(c.recv(64).decode())
")
[ "$answer" = "through the package" ] || fail "forwarded answer: $answer"
zavrinctl status
kill -TERM $program
code=0; wait $program || code=$?
[ $code -eq 0 ] || { cat /tmp/zavrin.log; fail "the program ended with $code after SIGTERM"; }
wait $echo_server || true
[ ! -e /run/zavrin/control ] || fail "the control socket stayed"

# No other user can keep root from its settings: while an unprivileged user holds every lock file
# of the package that they can open, and runs the program of the menu entry on the same settings, the
# service starts and the zavrinctl of root changes the settings, in the file and through the service.
lock=/var/lib/zavrin/zavrin.QKX.lock
[ "$(stat -c %a:%U:%F "$lock")" = "600:root:regular empty file" ] ||
  fail "the settings lock is not an empty root file of mode 0600: $(stat -c %a:%U:%F "$lock")"
[ -z "$(dpkg -L zavrin | grep "\.lock\$" || true)" ] || fail "the package ships a lock file in /usr"
mkdir -p /tmp/user/home /tmp/user/run
chown -R 65534:65534 /tmp/user
chmod 0700 /tmp/user/run
# Started in the background only: exec keeps the process the one whose number $! gives, so that
# the kill below reaches the program and not a subshell that would leave it running.
as_user() { exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
as_user python3 -c "
import fcntl, os, sys, time
held = 0
for path in sys.argv[1:]:
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        held += 1
    except OSError:
        pass
print(held, flush=True)
time.sleep(300)
" $lock /usr/lib/zavrin/zavrin.QKX.lock /var/lib/zavrin >/tmp/user/held.txt 2>&1 &
holder=$!
as_user env HOME=/tmp/user/home XDG_RUNTIME_DIR=/tmp/user/run zavrin -noinstall \
  >/tmp/user/zavrin.log 2>&1 &
user_program=$!
for _ in $(seq 200); do
  [ -S /tmp/user/run/zavrin/control ] && [ -s /tmp/user/held.txt ] && break
  kill -0 $user_program 2>/dev/null || { cat /tmp/user/zavrin.log; fail "the program of the user ended"; }
  sleep 0.1
done
[ -S /tmp/user/run/zavrin/control ] || { cat /tmp/user/zavrin.log; fail "the program of the user does not run"; }
grep -q "may not lock the settings file /usr/lib/zavrin/zavrin.QKX" /tmp/user/zavrin.log ||
  { cat /tmp/user/zavrin.log; fail "the program of the user did not say it leaves the settings alone"; }
echo "the other user holds $(cat /tmp/user/held.txt) lock(s) and runs the program"

zavrinctl add tcp --local-port 7002 --remote 127.0.0.1:7003 ||
  fail "the zavrinctl of root change of the settings file was stopped"
INVOCATION_ID=package zavrin -Service >/tmp/service.log 2>&1 &
service=$!
for _ in $(seq 200); do
  [ -S /run/zavrin/control ] && break
  kill -0 $service 2>/dev/null || { cat /tmp/service.log; fail "the service ended"; }
  sleep 0.1
done
[ -S /run/zavrin/control ] || { cat /tmp/service.log; fail "the service has no control socket"; }
sleep 3
kill -0 $service 2>/dev/null || { cat /tmp/service.log; fail "the service ended while another user held the locks"; }
zavrinctl add tcp --local-port 7004 --remote 127.0.0.1:7005 ||
  fail "the zavrinctl of root change through the service was stopped"
[ "$(zavrinctl list --json | python3 -c "import json, sys; print(len(json.load(sys.stdin)[\"operations\"]))")" = 3 ] ||
  fail "the service does not list the three operations"
kill -TERM $service
code=0; wait $service || code=$?
[ $code -eq 0 ] || { cat /tmp/service.log; fail "the service ended with $code after SIGTERM"; }
kill -TERM $user_program
wait $user_program || true
kill $holder 2>/dev/null || true
wait $holder 2>/dev/null || true
rm -rf /tmp/user

echo "installed and ran"
'

echo "== the service in the file system its unit gives it"
# As systemd lays it out for the package unit: everything read-only (ProtectSystem=strict) but
# /var/lib/zavrin (ReadWritePaths), /var/log/zavrin (LogsDirectory), /run/zavrin
# (RuntimeDirectory, 0700) and a /tmp of its own (PrivateTmp); /root and /home out of sight
# (ProtectHome). The program runs in service mode with a readiness socket, forwards, writes its
# settings and a log file, and ends on SIGTERM; it must neither fail to write nor lose its lock.
# The service's capabilities: only those the unit keeps.
jail=$scratch/jail
mkdir "$jail"
# Whatever this part started ends with it, also when a check fails.
started=()
trap 'for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done' EXIT
mkdir -p "$root/var/log/zavrin"
mount --rbind "$root" "$jail"
mount -o remount,bind,ro "$jail"
mount --bind "$root/var/lib/zavrin" "$jail/var/lib/zavrin"
mount --bind "$root/var/log/zavrin" "$jail/var/log/zavrin"
mount -t tmpfs -o mode=0755 tmpfs "$jail/run"
mkdir -m 0700 "$jail/run/zavrin"
mount --bind "$jail/run/zavrin" "$jail/run/zavrin"
mount -t tmpfs tmpfs "$jail/tmp"
for hidden in root home; do
  mount -t tmpfs -o mode=0000 tmpfs "$jail/$hidden"
done
python3 -c "
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); s.bind(sys.argv[1])
with open(sys.argv[2], \"ab\", buffering=0) as out:
    while True:
        out.write(s.recv(4096) + b\"\\n\")
" "$jail/run/notify" "$scratch/notify.txt" &
notify=$!
started+=($notify)
# The remote host on a port of its own, told to operation 1 below.
python3 -c "
import socket, sys
s = socket.socket(); s.bind((\"127.0.0.1\", 0)); s.listen(1)
open(sys.argv[1], \"w\").write(str(s.getsockname()[1]))
c, _ = s.accept(); c.sendall(c.recv(64)); c.close()
" "$scratch/echo.port" &
echo_server=$!
started+=($echo_server)
for _ in $(seq 100); do [ -S "$jail/run/notify" ] && break; sleep 0.1; done
mount -o remount,bind,ro "$jail/run"
jailed() {
  chroot "$jail" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"
}
fail() {
  echo "FAILED: $*"
  cat "$scratch/service.log" 2>/dev/null || true
  exit 1
}
before=$(stat -c %Y "$root/var/lib/zavrin/zavrin.QKX")
sleep 1
# With only the unit's capabilities (CapabilityBoundingSet, NoNewPrivileges). chroot, setpriv
# and env hand on their process, so that the signal reaches the service itself.
chroot "$jail" /usr/bin/setpriv --no-new-privs --bounding-set=-all,+net_bind_service,+net_raw \
       /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
       INVOCATION_ID=jail NOTIFY_SOCKET=/run/notify /usr/lib/zavrin/zavrin -Service \
       >"$scratch/service.log" 2>&1 &
service=$!
started+=($service)
for _ in $(seq 200); do
  grep -q "READY=1" "$scratch/notify.txt" 2>/dev/null && break
  kill -0 $service 2>/dev/null || fail "the service ended"
  sleep 0.1
done
grep -q "READY=1" "$scratch/notify.txt" || fail "no READY=1 within 20 s"
for _ in $(seq 100); do jailed zavrinctl status >/dev/null 2>&1 && break; sleep 0.1; done
for _ in $(seq 100); do [ -s "$scratch/echo.port" ] && break; sleep 0.1; done
# The operation on port 7000, wherever the adds above have moved its row.
number=$(jailed zavrinctl list --json | python3 -c "
import json, sys
print(next(o[\"number\"] for o in json.load(sys.stdin)[\"operations\"] if o[\"localPort\"] == 7000))
")
jailed zavrinctl edit "$number" --remote "127.0.0.1:$(cat "$scratch/echo.port")" --yes >/dev/null ||
  fail "the service did not take an edit"
jailed zavrinctl start "$number" >/dev/null 2>&1 || true
jailed zavrinctl logging --on --file /var/log/zavrin/events.txt ||
  fail "a log file in /var/log/zavrin was refused"
answer=$(python3 -c "
import socket
c = socket.create_connection((\"127.0.0.1\", 7000), timeout=10)
c.sendall(b\"through the unit\"); print(c.recv(64).decode())
" 2>&1 || true)
[ "$answer" = "through the unit" ] ||
  fail "forwarded answer: $answer; $(jailed zavrinctl list 2>&1)"
grep -q "^CapBnd:[[:space:]]*0*2400$" /proc/$service/status ||
  fail "the service holds other capabilities: $(grep ^Cap /proc/$service/status)"
jailed zavrinctl status
kill -TERM $service
code=0; wait $service || code=$?
[ $code -eq 0 ] || fail "the service ended with $code after SIGTERM"
wait $echo_server || true
kill $notify; wait $notify 2>/dev/null || true
cat "$scratch/service.log"
[ "$(stat -c %Y "$root/var/lib/zavrin/zavrin.QKX")" -gt "$before" ] ||
  fail "the service did not write its settings into /var/lib/zavrin"
[ -f "$root/var/log/zavrin/events.txt" ] || fail "no log file in /var/log/zavrin"
if grep -i -E "read-only file system|permission denied|no lock on|could not be written" \
     "$scratch/service.log"; then
  fail "the service met a wall of its unit"
fi
umount -R "$jail"
rm -rf "$root/var/log/zavrin"
trap - EXIT
echo "the service ran in its unit's file system"

chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp/home LANG=C.UTF-8 \
       QT_QPA_PLATFORM=offscreen /bin/bash -euo pipefail -c '
fail() { echo "FAILED: $*"; exit 1; }

# What the maintainer scripts ask of systemd, where it would run: stand-ins record the calls.
# An upgrade restarts the units that run (try-restart) and stops nothing before; a removal
# stops both.
mkdir -p /run/systemd/system /tmp/stand-ins
for tool in systemctl deb-systemd-invoke deb-systemd-helper; do
  printf "#!/bin/sh\necho %s \"\$*\" >>/tmp/stand-ins/calls\n" $tool >/tmp/stand-ins/$tool
  chmod +x /tmp/stand-ins/$tool
done
PATH=/tmp/stand-ins:$PATH dpkg -i /tmp/zavrin.deb
grep -qxF "deb-systemd-invoke try-restart ZAVRIN.service zavrin-status.service" \
  /tmp/stand-ins/calls || { cat /tmp/stand-ins/calls; fail "an upgrade does not restart the service"; }
grep -q " stop " /tmp/stand-ins/calls && { cat /tmp/stand-ins/calls; fail "an upgrade stops the service"; }
: >/tmp/stand-ins/calls
PATH=/tmp/stand-ins:$PATH dpkg --remove zavrin
grep -qxF "deb-systemd-invoke stop zavrin-status.service ZAVRIN.service" /tmp/stand-ins/calls ||
  { cat /tmp/stand-ins/calls; fail "a removal does not stop the services"; }
rm -rf /run/systemd/system /tmp/stand-ins
[ ! -e /usr/bin/zavrinctl ] && [ ! -e /usr/lib/zavrin ] || fail "removal left the programs"
[ -f /var/lib/zavrin/zavrin.QKX ] || fail "removal took the settings (only purging does)"
dpkg --purge zavrin
[ ! -e /var/lib/zavrin ] || fail "purging left /var/lib/zavrin"
echo "upgraded, removed and purged"
'

# What the package left on the machine: every file, link or deletion in the overlay, apart from
# dpkg's records and the caches that its triggers renew (manual page index, icon and desktop
# entry caches of the desktop's packages).
left=$(cd "$scratch/upper" && find . ! -type d -printf '%P\n' |
       grep -v -E '^(var/lib/dpkg/|var/log/|var/cache/man/)' |
       grep -v -E '^usr/share/(icons/hicolor/icon-theme\.cache|applications/mimeinfo\.cache)$' ||
       true)
if [ -n "$left" ]; then
  echo "FAILED: the package left behind:"
  echo "$left"
  exit 1
fi
echo "nothing left behind"
