#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are missing.
# apt-get update runs once before the first install; sudo is used when not root.
# A package manager that is busy (unattended upgrades at first boot, say) is waited for, up to
# five minutes, instead of failing on its lock.
set -euo pipefail

missing=()
for package in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi

lock_wait_seconds=300
deadline=$(( $(date +%s) + lock_wait_seconds ))
locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
       /var/cache/apt/archives/lock)

# "PATH PID" of the first package manager lock some process holds; nothing when all are free.
held_lock() {
  local lock dev ino id
  for lock in "${locks[@]}"; do
    read -r dev ino < <(stat -c '%d %i' "$lock" 2>/dev/null) || continue
    # /proc/locks names a file as major:minor:inode, the device numbers in hex.
    id=$(printf '%02x:%02x:%d' $(( (dev >> 8) & 0xfff )) $(( (dev & 0xff) | ((dev >> 12) & 0xfff00) )) "$ino")
    awk -v lock="$lock" -v id="$id" '$2 != "->" && $6 == id { print lock, $5; found = 1; exit }
                                     END { exit !found }' /proc/locks 2>/dev/null && return 0
  done
  return 1
}

# Waits while another process holds a lock, saying so once.
wait_for_package_manager() {
  local holder said=""
  while holder=$(held_lock) && [ "$(date +%s)" -lt "$deadline" ]; do
    if [ -z "$said" ]; then
      local pid=${holder##* }
      echo "Waiting for the package manager: ${holder% *} is held by process $pid" \
           "($(cat "/proc/$pid/comm" 2>/dev/null || echo unknown)); up to $(( deadline - $(date +%s) )) s"
      said=yes
    fi
    sleep 2
  done
}

# apt-get with its arguments, waiting for a busy package manager: apt itself waits for the dpkg
# lock (DPkg::Lock::Timeout), but not for the lists and archives locks of update and download,
# which another process may take between our look and apt's.
apt_get() {
  local output status
  output=$(mktemp)
  while :; do
    wait_for_package_manager
    status=0
    # Through env: sudo would drop a variable set in front of it.
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get \
      -o DPkg::Lock::Timeout=$(( deadline > $(date +%s) ? deadline - $(date +%s) : 0 )) "$@" \
      2>&1 | tee "$output" || status=$?
    if [ "$status" -eq 0 ]; then
      rm -f "$output"
      return 0
    fi
    if ! grep -q 'Could not get lock' "$output" || [ "$(date +%s)" -ge "$deadline" ]; then
      rm -f "$output"
      return "$status"
    fi
    echo "The package manager is busy; trying again."
    sleep 2
  done
}

echo "Installing missing packages: ${missing[*]}"
apt_get update -q
apt_get install -y -q --no-install-recommends "${missing[@]}"
