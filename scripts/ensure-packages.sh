#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are missing.
# apt-get update runs once before the first install; sudo is used when not root. Another
# package manager at work (unattended upgrades on a fresh machine) is waited for, up to
# ZAVRIN_APT_LOCK_WAIT seconds (300 by default), instead of failing at once.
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
lock_wait=${ZAVRIN_APT_LOCK_WAIT:-300}
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o "DPkg::Lock::Timeout=$lock_wait")

# apt-get update does not honour the lock timeout for the package lists; wait for them here.
update_lists() {
  local waited=0 output
  for ((attempt = 0; attempt <= lock_wait / 5; attempt++)); do
    if output=$("${apt[@]}" update -q 2>&1); then
      printf '%s\n' "$output"
      return 0
    fi
    if [[ "$output" != *"Could not get lock"* ]]; then
      printf '%s\n' "$output" >&2
      return 1
    fi
    echo "The package lists are locked by another package manager; waiting" \
         "(${waited} s of at most ${lock_wait} s)." >&2
    sleep 5
    waited=$((waited + 5))
  done
  printf '%s\n' "$output" >&2
  return 1
}

echo "Installing missing packages: ${missing[*]}"
echo "(apt-get waits up to ${lock_wait} s for the package manager lock if another apt or dpkg holds it)"
update_lists
"${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
