#!/usr/bin/env python3
"""Side-by-side loopback benchmark of the ZAVRIN engine against peer forwarders.

Started by bench/run.sh, which installs the peers and builds the programs. Every contender
(ours, socat, rinetd, HAProxy, nginx stream, and the direct path without a forwarder) runs the
same figures in the same round; rounds repeat, and every ratio is the median over the rounds of
the ratio measured within one round. All traffic goes to 127.0.0.1; every process started here
is stopped before the script ends.
"""

import argparse
import csv
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

FIGURES = [
    # key, label, unit, higher_is_better
    ("tcp1", "TCP throughput, 1 stream", "Gbit/s", True),
    ("tcp8", "TCP throughput, 8 streams", "Gbit/s", True),
    ("connrate", "connection rate (8 clients)", "conn/s", True),
    ("p50", "latency p50 (1-byte ping-pong)", "us", False),
    ("p99", "latency p99 (1-byte ping-pong)", "us", False),
    ("udp64", "UDP 64 B datagrams delivered, unpaced", "dgram/s", True),
    ("udp64loss", "UDP 64 B loss at the paced load", "%", False),
    ("udp1400", "UDP 1400 B datagrams delivered, unpaced", "dgram/s", True),
    ("udp1400loss", "UDP 1400 B loss at the paced load", "%", False),
    ("mem", "resident memory per idle TCP session", "KiB", False),
]
FIGURE_INFO = {key: (label, unit, higher) for key, label, unit, higher in FIGURES}
LOSS_FIGURES = {"udp64loss", "udp1400loss"}

CONTENDERS = ["direct", "ours", "haproxy", "nginx", "socat", "rinetd"]
UDP_CAPABLE = {"direct", "ours", "nginx", "socat", "rinetd"}


class Processes:
    """Every process the bench starts, so that all of them end however the run ends."""

    def __init__(self):
        self.running = []

    def start(self, argv, **kwargs):
        process = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self.running.append(process)
        return process

    def stop(self, process, timeout=10.0):
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait(timeout=timeout)
        else:
            # A forking forwarder's children may outlive their parent in its group.
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        if process in self.running:
            self.running.remove(process)

    def stop_all(self):
        for process in list(reversed(self.running)):
            self.stop(process, timeout=5.0)


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def free_ports(count):
    ports = set()
    while len(ports) < count:
        # A port must be free for TCP and UDP alike: iperf3 and the sinks use both families.
        port = free_port()
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
                probe.bind(("127.0.0.1", port))
        except OSError:
            continue
        ports.add(port)
    return sorted(ports)


def wait_for_tcp(port, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1.0):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def process_tree(root_pid):
    """The pid and all its descendants, read from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError):
            continue
    tree, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def resident_kib(root_pid):
    """VmRSS summed over the forwarder's processes (a forking peer counts each child)."""
    total = 0
    for pid in process_tree(root_pid):
        try:
            with open(f"/proc/{pid}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total


class Bench:
    def __init__(self, args):
        self.args = args
        self.procs = Processes()
        self.tmp = tempfile.mkdtemp(prefix="zavrin-bench-")
        self.load = os.path.join(args.bin_dir, "zavrin_bench_load")
        self.driver = os.path.join(args.bin_dir, "zavrin_bench_driver")
        self.servers = {}

    # ---- servers the forwarders forward to

    def start_servers(self):
        self.iperf_port, self.echo_port, self.sink64, self.sink1400 = free_ports(4)
        self.procs.start(["iperf3", "-s", "-B", "127.0.0.1", "-p", str(self.iperf_port)],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.start([self.load, "echo", str(self.echo_port)], stdout=subprocess.DEVNULL)
        if not (wait_for_tcp(self.iperf_port) and wait_for_tcp(self.echo_port)):
            raise RuntimeError("iperf3 server or echo server did not come up")

    # ---- contenders: each forwards iperf, echo and the two UDP sinks on ports of its own

    def start_contender(self, name):
        """Returns (process or None, ports dict) with the ports the clients use."""
        if name == "direct":
            return None, {"iperf": self.iperf_port, "echo": self.echo_port,
                          "udp64": self.sink64, "udp1400": self.sink1400}
        fwd = dict(zip(["iperf", "echo", "udp64", "udp1400"], free_ports(4)))
        tcp_maps = [(fwd["iperf"], self.iperf_port), (fwd["echo"], self.echo_port)]
        udp_maps = [(fwd["udp64"], self.sink64), (fwd["udp1400"], self.sink1400)]
        if name not in UDP_CAPABLE:
            udp_maps = []
        if name in self.args.variants:
            process = self.start_ours(tcp_maps, udp_maps, self.args.variants[name])
        else:
            process = getattr(self, "start_" + name)(tcp_maps, udp_maps)
        for listen, _ in tcp_maps:
            if not wait_for_tcp(listen):
                self.procs.stop(process)
                raise RuntimeError(f"{name} did not listen on {listen}")
        time.sleep(0.2)
        return process, fwd

    def start_ours(self, tcp_maps, udp_maps, driver=None):
        argv = [driver or self.driver, "--max-sessions", "100000"]
        for listen, target in tcp_maps:
            argv += ["tcp", str(listen), "127.0.0.1", str(target)]
        for listen, target in udp_maps:
            argv += ["udp", str(listen), "127.0.0.1", str(target)]
        if self.args.ours_cmd and driver is None:
            argv = self.args.ours_cmd.split() + argv[1:]
        process = self.procs.start(argv, stdout=subprocess.PIPE, text=True)
        line = process.stdout.readline()
        if "started" not in line:
            raise RuntimeError("driver did not start: " + line)
        return process

    def start_haproxy(self, tcp_maps, udp_maps):
        lines = ["global", "  maxconn 8000", "defaults", "  mode tcp", "  timeout connect 5s",
                 "  timeout client 10m", "  timeout server 10m", "  maxconn 8000"]
        for listen, target in tcp_maps:
            lines += [f"listen p{listen}", f"  bind 127.0.0.1:{listen}",
                      f"  server s 127.0.0.1:{target}"]
        path = os.path.join(self.tmp, "haproxy.cfg")
        with open(path, "w") as conf:
            conf.write("\n".join(lines) + "\n")
        return self.procs.start(["haproxy", "-db", "-f", path], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def start_nginx(self, tcp_maps, udp_maps):
        module = "/usr/lib/nginx/modules/ngx_stream_module.so"
        lines = [f"load_module {module};" if os.path.exists(module) else "",
                 "worker_processes auto;", "daemon off;", "user root;",
                 f"pid {self.tmp}/nginx.pid;", f"error_log {self.tmp}/nginx-error.log;",
                 "worker_rlimit_nofile 65536;", "events { worker_connections 20000; }",
                 "stream {"]
        for listen, target in tcp_maps:
            lines.append(f"  server {{ listen 127.0.0.1:{listen}; proxy_pass 127.0.0.1:{target}; }}")
        for listen, target in udp_maps:
            lines.append(f"  server {{ listen 127.0.0.1:{listen} udp; "
                         f"proxy_pass 127.0.0.1:{target}; }}")
        lines.append("}")
        path = os.path.join(self.tmp, "nginx.conf")
        with open(path, "w") as conf:
            conf.write("\n".join(lines) + "\n")
        return self.procs.start(["nginx", "-p", self.tmp, "-e", f"{self.tmp}/nginx-error.log",
                                 "-c", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_rinetd(self, tcp_maps, udp_maps):
        lines = [f"127.0.0.1 {listen} 127.0.0.1 {target}" for listen, target in tcp_maps]
        lines += [f"127.0.0.1 {listen}/udp 127.0.0.1 {target}/udp" for listen, target in udp_maps]
        path = os.path.join(self.tmp, "rinetd.conf")
        with open(path, "w") as conf:
            conf.write("\n".join(lines) + "\n")
        return self.procs.start(["rinetd", "-f", "-c", path], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def start_socat(self, tcp_maps, udp_maps):
        # One socat per port, all in one process group under a shell so they stop together.
        commands = [f"socat TCP4-LISTEN:{listen},bind=127.0.0.1,reuseaddr,fork,backlog=1024 "
                    f"TCP4:127.0.0.1:{target}" for listen, target in tcp_maps]
        commands += [f"socat -T 30 UDP4-LISTEN:{listen},bind=127.0.0.1,reuseaddr,fork "
                     f"UDP4:127.0.0.1:{target}" for listen, target in udp_maps]
        script = " & ".join(commands) + " & trap 'kill 0' TERM; wait"
        return self.procs.start(["sh", "-c", script], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    # ---- figures

    def run_json(self, argv, timeout):
        out = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
        if out.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed: {out.stderr.strip()[-300:]}")
        text = out.stdout.strip()
        # iperf3 -J prints one multi-line object; the bench's own tools print one line.
        return json.loads(text if text.startswith("{") and argv[0] == "iperf3"
                          else text.splitlines()[-1])

    def iperf(self, port, streams):
        seconds = self.args.tcp_seconds
        result = self.run_json(["iperf3", "-c", "127.0.0.1", "-p", str(port), "-t", str(seconds),
                                "-P", str(streams), "-J"], timeout=seconds + 30)
        return result["end"]["sum_received"]["bits_per_second"] / 1e9

    def connrate(self, port):
        result = self.run_json([self.load, "connrate", str(port), "8", str(self.args.short_seconds)],
                               timeout=self.args.short_seconds + 30)
        return result["connections_per_s"]

    def pingpong(self, port):
        result = self.run_json([self.load, "pingpong", str(port), str(self.args.short_seconds)],
                               timeout=self.args.short_seconds + 30)
        return result["p50_us"], result["p99_us"]

    def udprate(self, port, sink, size, rate):
        result = self.run_json([self.load, "udprate", str(port), str(sink), str(size),
                                str(self.args.short_seconds), str(rate)],
                               timeout=self.args.short_seconds + 30)
        return result["received_per_s"], result["loss_pct"]

    def udp(self, port, sink, size):
        """Delivered rate under an unpaced blast, and loss at the same paced load for all."""
        delivered, _ = self.udprate(port, sink, size, 0)
        _, loss = self.udprate(port, sink, size, self.args.udp_rate)
        return delivered, loss

    def memory(self, process, port):
        sessions = self.args.sessions
        before = resident_kib(process.pid)
        holder = self.procs.start([self.load, "hold", str(port), str(sessions)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            line = holder.stdout.readline()
            if "ready" not in line:
                raise RuntimeError("could not open the idle sessions")
            time.sleep(0.5)  # let the forwarder settle: every session idle, every thread parked
            after = resident_kib(process.pid)
        finally:
            holder.stdin.close()
            holder.wait(timeout=30)
            self.procs.stop(holder)
        return max(after - before, 0) / sessions

    def measure(self, name):
        """All figures of one contender, on a freshly started instance."""
        figures = {}
        process, ports = self.start_contender(name)
        try:
            # Memory first, on the fresh process, so earlier figures' caches do not hide it.
            if process is not None and "mem" in self.args.figures:
                figures["mem"] = self.memory(process, ports["echo"])
            if "tcp1" in self.args.figures:
                figures["tcp1"] = self.iperf(ports["iperf"], 1)
            if "tcp8" in self.args.figures:
                figures["tcp8"] = self.iperf(ports["iperf"], 8)
            if "connrate" in self.args.figures:
                figures["connrate"] = self.connrate(ports["echo"])
            if "latency" in self.args.figures:
                figures["p50"], figures["p99"] = self.pingpong(ports["echo"])
            if name in UDP_CAPABLE and "udp" in self.args.figures:
                figures["udp64"], figures["udp64loss"] = self.udp(ports["udp64"], self.sink64, 64)
                figures["udp1400"], figures["udp1400loss"] = self.udp(ports["udp1400"],
                                                                      self.sink1400, 1400)
        finally:
            if process is not None:
                self.procs.stop(process)
        return figures


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def ratio(ours, peer):
    if ours is None or peer is None:
        return None
    if peer == 0:
        return None if ours != 0 else 1.0
    return ours / peer


def summarise(rounds, contenders):
    """Absolute medians per contender, and medians of per-round ratios ours / peer."""
    absolute = {c: {} for c in contenders}
    ratios = {c: {} for c in contenders if c != "ours"}
    for key, *_ in FIGURES:
        for c in contenders:
            absolute[c][key] = median([r.get(c, {}).get(key) for r in rounds])
            if c == "ours":
                continue
            per_round = [ratio(r.get("ours", {}).get(key), r.get(c, {}).get(key)) for r in rounds]
            ratios[c][key] = median(per_round)
    return absolute, ratios


def fmt(value, key):
    if value is None:
        return "-"
    if key in ("tcp1", "tcp8"):
        return f"{value:.2f}"
    if key in LOSS_FIGURES:
        return f"{value:.2f}"
    if key in ("p50", "p99", "mem"):
        return f"{value:.1f}"
    return f"{value:,.0f}"


def fmt_ratio(value):
    return "-" if value is None else f"{value:.2f}x"


TARGETS = [
    # figure, peer, comparison, bound, wording
    ("tcp1", "haproxy", ">=", 2.0, "single stream >= 2.0x HAProxy"),
    ("tcp1", "direct", ">=", 0.5, "single stream >= 0.5x direct"),
    ("tcp8", "haproxy", ">=", 1.0, "8 streams >= 1.0x HAProxy"),
    ("connrate", "haproxy", ">=", 1.0, "connection rate >= 1.0x HAProxy"),
    ("p50", "haproxy", "<=", 1.0, "latency p50 <= HAProxy"),
    ("udp64", "nginx", ">=", 1.0, "UDP 64 B rate >= 1.0x nginx"),
    ("udp1400", "nginx", ">=", 1.0, "UDP 1400 B rate >= 1.0x nginx"),
]


def check_targets(absolute, ratios, contenders):
    lines = []
    for key, peer, op, bound, wording in TARGETS:
        if peer not in contenders:
            continue
        value = ratios[peer].get(key)
        if value is None:
            lines.append(f"  n/a   {wording}")
            continue
        ok = value >= bound if op == ">=" else value <= bound
        lines.append(f"  {'met ' if ok else 'MISS'}  {wording}: {value:.2f}x")
    if "nginx" in contenders:
        for key in ("udp64loss", "udp1400loss"):
            ours, peer = absolute["ours"].get(key), absolute["nginx"].get(key)
            if ours is not None and peer is not None:
                ok = ours <= peer + 0.05
                lines.append(f"  {'met ' if ok else 'MISS'}  {FIGURE_INFO[key][0]} no higher than "
                             f"nginx: {ours:.2f}% vs {peer:.2f}%")
    mem = absolute["ours"].get("mem")
    if mem is not None:
        lines.append(f"  {'met ' if mem <= 160 else 'MISS'}  <= 160 KiB per idle TCP session: "
                     f"{mem:.1f} KiB")
    return lines


def render(absolute, ratios, contenders, rounds_count, cores):
    out = [f"ZAVRIN forwarder benchmark on loopback: {cores} cores, {rounds_count} round(s), "
           f"medians; ratios are ours / other, medians of per-round ratios"]
    header = ["figure", "unit"] + contenders + [f"/{c}" for c in contenders if c != "ours"]
    rows = [header]
    for key, label, unit, higher in FIGURES:
        if all(absolute[c].get(key) is None for c in contenders):
            continue
        row = [label + ("" if higher else " (lower is better)"), unit]
        row += [fmt(absolute[c].get(key), key) for c in contenders]
        row += [fmt_ratio(ratios[c].get(key)) for c in contenders if c != "ours"]
        rows.append(row)
    widths = [max(len(r[i]) for r in rows) for i in range(len(header))]
    for index, row in enumerate(rows):
        out.append("  ".join(cell.ljust(widths[i]) if i == 0 else cell.rjust(widths[i])
                             for i, cell in enumerate(row)))
        if index == 0:
            out.append("  ".join("-" * w for w in widths))
    return out


def summary_line(absolute, ratios, contenders, cores):
    def r(key, peer):
        if peer not in contenders:
            return "n/a"
        return fmt_ratio(ratios[peer].get(key))

    mem = absolute.get("ours", {}).get("mem")
    return (f"summary ({cores} cores): 1 stream {r('tcp1', 'haproxy')} HAProxy, "
            f"{r('tcp1', 'direct')} direct; 8 streams {r('tcp8', 'haproxy')} HAProxy; "
            f"conn rate {r('connrate', 'haproxy')} HAProxy; p50 {r('p50', 'haproxy')} HAProxy; "
            f"UDP 64 B {r('udp64', 'nginx')} nginx, 1400 B {r('udp1400', 'nginx')} nginx; "
            f"memory {'-' if mem is None else f'{mem:.1f}'} KiB/session")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--tcp-seconds", type=int, default=10)
    parser.add_argument("--short-seconds", type=float, default=3.0)
    parser.add_argument("--sessions", type=int, default=500)
    parser.add_argument("--udp-rate", type=float, default=50000,
                        help="offered datagrams per second for the loss figure, the same for all")
    parser.add_argument("--contenders", default=",".join(CONTENDERS))
    parser.add_argument("--figures", default="mem,tcp1,tcp8,connrate,latency,udp")
    parser.add_argument("--ours-cmd", default="",
                        help="command that stands in for the driver (same arguments)")
    parser.add_argument("--variant", action="append", default=[], metavar="NAME=DRIVER",
                        help="another build of the driver, measured as contender NAME in the "
                             "same rounds (for before/after comparisons of engine changes)")
    parser.add_argument("--label", default="last-run")
    args = parser.parse_args()
    args.variants = dict(v.split("=", 1) for v in args.variant)
    args.figures = set(args.figures.split(","))

    contenders = [c for c in args.contenders.split(",") if c]
    contenders += [name for name in args.variants if name not in contenders]
    UDP_CAPABLE.update(args.variants)
    missing = [c for c in contenders if c not in ("direct", "ours") and c not in args.variants
               and shutil.which(c) is None]
    if missing:
        print(f"not installed, left out: {', '.join(missing)}", file=sys.stderr)
        contenders = [c for c in contenders if c not in missing]
    if "ours" not in contenders:
        sys.exit("the contenders must include ours")
    if not args.ours_cmd and not os.access(os.path.join(args.bin_dir, "zavrin_bench_driver"),
                                           os.X_OK):
        sys.exit("zavrin_bench_driver is not built (the engine does not link yet?); "
                 "give --ours-cmd to measure a stand-in")
    cores = os.cpu_count()

    bench = Bench(args)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    rounds = []
    try:
        bench.start_servers()
        for index in range(args.rounds):
            this_round = {}
            for name in contenders:
                started = time.monotonic()
                this_round[name] = bench.measure(name)
                print(f"round {index + 1}/{args.rounds} {name}: "
                      + ", ".join(f"{k}={fmt(v, k)}" for k, v in sorted(this_round[name].items()))
                      + f"  ({time.monotonic() - started:.0f} s)", file=sys.stderr, flush=True)
            rounds.append(this_round)
    finally:
        bench.procs.stop_all()
        shutil.rmtree(bench.tmp, ignore_errors=True)

    absolute, ratios = summarise(rounds, contenders)
    lines = render(absolute, ratios, contenders, len(rounds), cores)
    lines.append("targets:")
    lines += check_targets(absolute, ratios, contenders)
    lines.append(summary_line(absolute, ratios, contenders, cores))
    text = "\n".join(lines)
    print(text)

    os.makedirs(args.results, exist_ok=True)
    stamp = time.strftime("%Y-%m-%d %H:%M:%S %Z")
    with open(os.path.join(args.results, f"{args.label}.txt"), "w") as out:
        out.write(f"{stamp}, nproc {cores}, kernel {os.uname().release}\n{text}\n")
    with open(os.path.join(args.results, f"{args.label}.json"), "w") as out:
        json.dump({"time": stamp, "nproc": cores, "kernel": os.uname().release,
                   "settings": {"rounds": args.rounds, "tcp_seconds": args.tcp_seconds,
                                "short_seconds": args.short_seconds, "sessions": args.sessions,
                                "udp_offered_per_s": args.udp_rate},
                   "contenders": contenders, "rounds": rounds,
                   "median": absolute, "median_ratio_ours_to": ratios}, out, indent=1)
    with open(os.path.join(args.results, f"{args.label}.csv"), "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["round", "contender", "figure", "value", "unit", "nproc"])
        for index, this_round in enumerate(rounds):
            for name, figures in this_round.items():
                for key, value in figures.items():
                    writer.writerow([index + 1, name, key, value, FIGURE_INFO[key][1], cores])


if __name__ == "__main__":
    main()
