#!/usr/bin/env bash
# Stress run of the forwarding engine on loopback: byte-exact bulk transfer, churn of refusals
# and short sessions, dead peers, half-close, quiet peers, the session limit against a slow
# remote host, log path faults and a soak with mixed traffic. Prints one FIGURES line per case
# and a SUMMARY line; exits non-zero when a case broke its expectation. Minutes long; not part of
# the tests.
#
#   scripts/stress.sh                      every case, 5-minute soak
#   scripts/stress.sh --quick              smaller counts, 20 s soak
#   scripts/stress.sh --soak-seconds 30    a shorter soak
#   scripts/stress.sh --only dead_peer,half_close
#
# Cases: bulk churn dead_peer half_close quiet_peer session_cap log_faults soak.
#
# ZAVRIN_STRESS_SANITIZE=address (or thread) runs the same cases against a sanitizer build of the
# engine in build-stress-address (build-stress-thread); timings then mean little.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
sanitize="${ZAVRIN_STRESS_SANITIZE:-}"
build="${ZAVRIN_STRESS_BUILD:-$root/build-stress${sanitize:+-$sanitize}}"

"$here/ensure-packages.sh" cmake ninja-build g++ python3 util-linux

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAVRIN_STRESS=ON \
    -DZAVRIN_GUI=OFF -DZAVRIN_TESTS=OFF -DZAVRIN_SANITIZE="$sanitize" >/dev/null
ninja -C "$build" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" zavrin_stress_driver zavrin_stress_bulk \
    >/dev/null

# Thousands of sessions in a few seconds need descriptors on both ends.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

exec python3 "$root/stress/stress.py" --bin-dir "$build/stress" "$@"
