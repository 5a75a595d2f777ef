#!/usr/bin/env bash
# Benchmarks the ZAVRIN engine against socat, rinetd, HAProxy (plain and with splice) and nginx's
# stream proxy, and the direct path without a forwarder, side by side on loopback: the bench's
# own clients, iperf3, redis-benchmark against redis-server and wrk against nginx, each with the
# forwarders pinned to 3 CPUs and unpinned.
#
#   bench/run.sh            full run: installs missing peers and clients, builds Release, 5 rounds
#   bench/run.sh --smoke    a few seconds: our engine and the direct path only, tiny durations,
#                           the bench's own clients; needs nothing beyond the build's own
#                           packages and python3
#
# Any further arguments go to bench/bench.py (for example --rounds 7). Results: the table on
# standard output and in bench/results/ (last-run.txt, .json, .csv; smoke runs write smoke.*).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${ZAVRIN_BENCH_BUILD:-$root/build-bench}"

smoke=0
if [[ "${1:-}" == "--smoke" ]]; then
    smoke=1
    shift
fi

as_root() {
    if [[ "$(id -u)" == 0 ]]; then "$@"; else sudo "$@"; fi
}

# The peers, and the real clients and servers of the iperf3, redis and wrk figures.
install_peers() {
    local packages=(socat rinetd haproxy nginx libnginx-mod-stream iperf3 redis-server
                    redis-tools wrk)
    local services=(haproxy nginx rinetd redis-server iperf3)
    local before
    before=$(dpkg-query -W -f='${Package} ${Status}\n' "${services[@]}" 2>/dev/null || true)
    # Packaged services must not start on their own: the bench runs its own instances.
    RUNLEVEL=1 bash "$root/scripts/ensure-packages.sh" "${packages[@]}"
    if [[ "$before" != "$(dpkg-query -W -f='${Package} ${Status}\n' "${services[@]}" \
                              2>/dev/null || true)" ]]; then
        for service in "${services[@]}"; do
            as_root systemctl disable --now "$service" >/dev/null 2>&1 || true
        done
    fi
}

if ((!smoke)); then
    install_peers "$@"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAVRIN_BENCH=ON \
    -DZAVRIN_GUI=OFF -DZAVRIN_TESTS=OFF >/dev/null
ninja -C "$build" -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))" zavrin_bench_driver zavrin_bench_load >/dev/null

# Hundreds of sessions and 8 parallel streams through forking peers need descriptors.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

args=(--bin-dir "$build/bench" --results "$here/results")
if ((smoke)); then
    args+=(--label smoke --rounds 1 --tcp-seconds 1 --short-seconds 0.3 --sessions 20
           --contenders direct,ours --figures mem,tcp1,tcp8,connrate,latency,udp)
fi
exec python3 "$here/bench.py" "${args[@]}" "$@"
