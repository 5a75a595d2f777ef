#!/usr/bin/env python3
"""Side-by-side loopback benchmark of the ZAVRIN engine against peer forwarders.

Started by bench/run.sh, which installs the peers and builds the programs. Every contender
(ours, socat, rinetd, HAProxy and nginx's stream proxy in two configurations each, and the
direct path without a forwarder) runs the same figures in the same round, in a new random order
each round; rounds repeat, and every ratio is the median over the rounds of the ratio measured
within one round. All traffic goes to 127.0.0.1; every process started here is stopped before
the script ends.
"""

import argparse
import csv
import json
import os
import random
import resource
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
    ("connp99", "connection time p99 (connect to close seen)", "us", False),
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
# Recorded with every round but not compared: they tell whether a figure can be trusted.
EXTRA_INFO = {"connfail": ("connections failed in the connection-rate run", "count")}

CONTENDERS = ["direct", "ours", "haproxy", "haproxy-splice", "nginx", "nginx-reuseport", "socat",
              "rinetd"]
UDP_CAPABLE = {"direct", "ours", "nginx", "nginx-reuseport", "socat", "rinetd"}
PROGRAM = {"haproxy-splice": "haproxy", "nginx-reuseport": "nginx"}
# Ours is compared with each peer at its best: per round and figure, the better of the peer's
# configurations. HAProxy relays by copying, or with splice forced in both directions; nginx
# shares one listening socket among its workers, or gives each worker its own (reuseport).
HAPROXY_BEST = "haproxy-best"
NGINX_BEST = "nginx-best"
BEST_OF = {HAPROXY_BEST: ("haproxy", "haproxy-splice"), NGINX_BEST: ("nginx", "nginx-reuseport")}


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
        # A port must be free for TCP and UDP alike: iperf3 and the UDP sinks use both families.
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
        self.iperf_port, self.echo_port, self.once_port, self.sink_port, self.sink64, \
            self.sink1400 = free_ports(6)
        if self.args.tcp_client == "iperf3":
            self.procs.start(["iperf3", "-s", "-B", "127.0.0.1", "-p", str(self.iperf_port)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not wait_for_tcp(self.iperf_port):
                raise RuntimeError("iperf3 server did not come up")
        self.procs.start([self.load, "serve", str(self.echo_port), str(self.once_port),
                          str(self.sink_port)], stdout=subprocess.DEVNULL)
        for port in (self.echo_port, self.once_port, self.sink_port):
            if not wait_for_tcp(port):
                raise RuntimeError("the bench's servers did not come up")

    def bulk_target(self):
        return self.iperf_port if self.args.tcp_client == "iperf3" else self.sink_port

    # ---- contenders: each forwards the bulk sink, the two echo servers and the two UDP sinks
    # on ports of its own

    def start_contender(self, name):
        """Returns (process or None, ports dict) with the ports the clients use."""
        targets = {"bulk": self.bulk_target(), "echo": self.echo_port, "once": self.once_port,
                   "udp64": self.sink64, "udp1400": self.sink1400}
        if name == "direct":
            return None, targets
        fwd = dict(zip(targets, free_ports(len(targets))))
        tcp_maps = [(fwd[k], targets[k]) for k in ("bulk", "echo", "once")]
        udp_maps = [(fwd[k], targets[k]) for k in ("udp64", "udp1400")]
        if name not in UDP_CAPABLE:
            udp_maps = []
        if name in self.args.variants:
            process = self.start_ours(tcp_maps, udp_maps, self.args.variants[name])
        else:
            process = getattr(self, "start_" + name.replace("-", "_"))(tcp_maps, udp_maps)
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

    def haproxy_config(self, tcp_maps, splice):
        # Default threads (one per core). maxconn stays well inside the descriptor limit, which
        # HAProxy otherwise refuses to start beyond (two descriptors per connection and pipes).
        lines = ["global", "  maxconn 4000", "defaults", "  mode tcp", "  timeout connect 5s",
                 "  timeout client 10m", "  timeout server 10m", "  maxconn 4000"]
        if splice:
            # Forced in both directions: splice-auto's heuristics are documented as cautious.
            lines += ["  option splice-request", "  option splice-response"]
        for listen, target in tcp_maps:
            lines += [f"listen p{listen}", f"  bind 127.0.0.1:{listen}",
                      f"  server s 127.0.0.1:{target}"]
        path = os.path.join(self.tmp, "haproxy-splice.cfg" if splice else "haproxy.cfg")
        with open(path, "w") as conf:
            conf.write("\n".join(lines) + "\n")
        return self.procs.start(["haproxy", "-db", "-f", path], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def start_haproxy(self, tcp_maps, udp_maps):
        return self.haproxy_config(tcp_maps, splice=False)

    def start_haproxy_splice(self, tcp_maps, udp_maps):
        return self.haproxy_config(tcp_maps, splice=True)

    def nginx_config(self, tcp_maps, udp_maps, reuseport):
        module = "/usr/lib/nginx/modules/ngx_stream_module.so"
        # One worker per core; reuseport gives every worker a listening socket of its own.
        reuse = " reuseport" if reuseport else ""
        lines = [f"load_module {module};" if os.path.exists(module) else "",
                 "worker_processes auto;", "daemon off;", "user root;",
                 f"pid {self.tmp}/nginx.pid;", f"error_log {self.tmp}/nginx-error.log;",
                 "worker_rlimit_nofile 65536;", "events { worker_connections 20000; }",
                 "stream {"]
        for listen, target in tcp_maps:
            lines.append(f"  server {{ listen 127.0.0.1:{listen}{reuse}; "
                         f"proxy_pass 127.0.0.1:{target}; }}")
        for listen, target in udp_maps:
            lines.append(f"  server {{ listen 127.0.0.1:{listen} udp{reuse}; "
                         f"proxy_pass 127.0.0.1:{target}; }}")
        lines.append("}")
        path = os.path.join(self.tmp, "nginx.conf")
        with open(path, "w") as conf:
            conf.write("\n".join(lines) + "\n")
        return self.procs.start(["nginx", "-p", self.tmp, "-e", f"{self.tmp}/nginx-error.log",
                                 "-c", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_nginx(self, tcp_maps, udp_maps):
        return self.nginx_config(tcp_maps, udp_maps, reuseport=False)

    def start_nginx_reuseport(self, tcp_maps, udp_maps):
        return self.nginx_config(tcp_maps, udp_maps, reuseport=True)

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

    def throughput(self, port, streams):
        seconds = self.args.tcp_seconds
        if self.args.tcp_client == "iperf3":
            result = self.run_json(["iperf3", "-c", "127.0.0.1", "-p", str(port), "-t",
                                    str(seconds), "-P", str(streams), "-J"], timeout=seconds + 30)
            return result["end"]["sum_received"]["bits_per_second"] / 1e9
        result = self.run_json([self.load, "bulk", str(port), str(streams), str(seconds)],
                               timeout=seconds + 60)
        return result["gbit_per_s"]

    def connrate(self, port):
        result = self.run_json([self.load, "connrate", str(port), str(self.args.clients),
                                str(self.args.short_seconds)],
                               timeout=self.args.short_seconds + 30)
        return result["connections_per_s"], result["p99_us"], result["failed"]

    def pingpong(self, port):
        result = self.run_json([self.load, "pingpong", str(port), str(self.args.short_seconds),
                                str(self.args.latency_connections)],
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
        wanted = self.args.figures
        process, ports = self.start_contender(name)
        try:
            # Memory first, on the fresh process, so earlier figures' caches do not hide it.
            if process is not None and "mem" in wanted:
                figures["mem"] = self.memory(process, ports["echo"])
            if "tcp1" in wanted:
                figures["tcp1"] = self.throughput(ports["bulk"], 1)
            if "tcp8" in wanted:
                figures["tcp8"] = self.throughput(ports["bulk"], 8)
            if "connrate" in wanted:
                figures["connrate"], figures["connp99"], figures["connfail"] = \
                    self.connrate(ports["once"])
            if "latency" in wanted:
                figures["p50"], figures["p99"] = self.pingpong(ports["echo"])
            if name in UDP_CAPABLE and "udp" in wanted:
                figures["udp64"], figures["udp64loss"] = self.udp(ports["udp64"], self.sink64, 64)
                figures["udp1400"], figures["udp1400loss"] = self.udp(ports["udp1400"],
                                                                      self.sink1400, 1400)
        finally:
            if process is not None:
                self.procs.stop(process)
        return figures


def load_average():
    try:
        with open("/proc/loadavg") as text:
            return [float(v) for v in text.read().split()[:3]]
    except (OSError, ValueError):
        return None


def machine_line(cores, usable, load, when):
    shown = "unknown" if load is None else " ".join(f"{v:.2f}" for v in load)
    return f"{when}: {cores} cores ({usable} usable), load average {shown} (1, 5, 15 min)"


def busy_note(cores, load):
    """A warning when the machine was busy enough to move the figures."""
    if load is None or load[0] <= 0.25 * cores:
        return None
    return (f"note: the machine was busy (load {load[0]:.1f} on {cores} cores): other work "
            f"shares the cores; repeat the key figures when it is quieter")


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return None, None, None
    return min(values), statistics.median(values), max(values)


def ratio(ours, peer):
    if ours is None or peer is None:
        return None
    if peer == 0:
        return None if ours != 0 else 1.0
    return ours / peer


def compare(key, ours, peer):
    """Ours against a peer within one round: a ratio, but for loss, which is often zero, the
    difference in percentage points."""
    if key in LOSS_FIGURES:
        return None if ours is None or peer is None else ours - peer
    return ratio(ours, peer)


def fmt_compare(key, value):
    if value is None:
        return "-"
    return f"{value:+.2f} pp" if key in LOSS_FIGURES else f"{value:.2f}x"


def better(key, a, b):
    """The better of two values of a figure (None when neither was measured)."""
    if a is None or b is None:
        return a if b is None else b
    higher = FIGURE_INFO[key][2]
    return max(a, b) if higher else min(a, b)


def add_best_configs(rounds):
    """Adds, to every round with all configurations of a peer, the better of them per figure;
    returns per figure how often each configuration was the better one."""
    winners = {}
    for best_name, configs in BEST_OF.items():
        for this_round in rounds:
            if not all(c in this_round for c in configs):
                continue
            best = {}
            for key, *_ in FIGURES:
                values = [this_round[c].get(key) for c in configs]
                value = None
                for v in values:
                    value = better(key, value, v)
                if value is None:
                    continue
                best[key] = value
                won = configs[values.index(value)]
                counts = winners.setdefault(best_name, {}).setdefault(key, {})
                counts[won] = counts.get(won, 0) + 1
            this_round[best_name] = best
    return winners


def summarise(rounds, contenders):
    """Per contender and figure: min, median, max over the rounds; per peer: the per-round
    ratios ours / peer, as min, median, max."""
    absolute = {c: {} for c in contenders}
    ratios = {c: {} for c in contenders if c != "ours"}
    for key, *_ in FIGURES:
        for c in contenders:
            absolute[c][key] = spread([r.get(c, {}).get(key) for r in rounds])
            if c == "ours":
                continue
            ratios[c][key] = spread([compare(key, r.get("ours", {}).get(key),
                                             r.get(c, {}).get(key)) for r in rounds])
    return absolute, ratios


def fmt(value, key):
    if value is None:
        return "-"
    if key in ("tcp1", "tcp8") or key in LOSS_FIGURES:
        return f"{value:.2f}"
    if key in ("p50", "p99", "mem"):
        return f"{value:.1f}"
    return f"{value:,.0f}"


def fmt_ratio(value):
    return "-" if value is None else f"{value:.2f}x"


def table(rows):
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    out = []
    for index, row in enumerate(rows):
        out.append("  ".join(cell.ljust(widths[i]) if i == 0 else cell.rjust(widths[i])
                             for i, cell in enumerate(row)).rstrip())
        if index == 0:
            out.append("  ".join("-" * w for w in widths))
    return out


def render(absolute, ratios, contenders, winners):
    """One block per figure: every contender's min / median / max over the rounds, and the
    median (min-max) of the per-round ratios ours / that contender."""
    out = []
    for key, label, unit, higher in FIGURES:
        if all(absolute[c][key][1] is None for c in contenders):
            continue
        out.append("")
        out.append(f"{label} [{unit}, {'higher' if higher else 'lower'} is better]")
        rows = [["  contender", "min", "median", "max",
                 "ours-it" if key in LOSS_FIGURES else "ours/it", "(min-max)"]]
        for c in contenders:
            low, mid, high = absolute[c][key]
            if mid is None:
                continue
            name = c
            if key in winners.get(c, {}):
                name += " (" + ", ".join(f"{w} {n}x" for w, n in sorted(winners[c][key].items()))
                name += ")"
            row = ["  " + name, fmt(low, key), fmt(mid, key), fmt(high, key)]
            if c == "ours":
                row += ["", ""]
            else:
                r_low, r_mid, r_high = ratios[c][key]
                row += [fmt_compare(key, r_mid),
                        "" if r_mid is None else f"({r_low:.2f} to {r_high:.2f})"]
            rows.append(row)
        out += table(rows)
    return out


def compact(absolute, ratios, contenders):
    """Medians of the contenders that matter for the targets, and the median ratios."""
    shown = [c for c in ("ours", HAPROXY_BEST, "haproxy", "haproxy-splice", NGINX_BEST, "nginx",
                         "nginx-reuseport", "direct") if c in contenders]
    peers = [c for c in (HAPROXY_BEST, NGINX_BEST, "direct") if c in contenders]
    rows = [["figure (medians)", "unit"] + shown + [f"/{c}" for c in peers]]
    for key, label, unit, _ in FIGURES:
        if absolute["ours"][key][1] is None:
            continue
        rows.append([label, unit] + [fmt(absolute[c][key][1], key) for c in shown]
                    + [fmt_compare(key, ratios[c][key][1]) for c in peers])
    return table(rows)


TARGETS = [
    # figure, peer, comparison, bound, wording
    ("tcp1", HAPROXY_BEST, ">=", 1.05, "single stream >= 1.05x HAProxy (best config)"),
    ("tcp1", "direct", ">=", 0.95, "single stream >= 0.95x direct"),
    ("tcp8", HAPROXY_BEST, ">=", 1.0, "8 streams >= 1.0x HAProxy (best config)"),
    ("connrate", HAPROXY_BEST, ">=", 1.2, "connection rate >= 1.2x HAProxy (best config)"),
    ("p50", HAPROXY_BEST, "<=", 0.8, "latency p50 <= 0.8x HAProxy's (best config)"),
    ("p99", HAPROXY_BEST, "<=", 0.9, "latency p99 <= 0.9x HAProxy's (best config)"),
    ("udp64", NGINX_BEST, ">=", 2.0, "UDP 64 B rate >= 2.0x nginx (best config)"),
    ("udp1400", NGINX_BEST, ">=", 2.0, "UDP 1400 B rate >= 2.0x nginx (best config)"),
]
MEMORY_TARGET_KIB = 8.0


def check_targets(absolute, ratios, contenders):
    lines = []
    for key, peer, op, bound, wording in TARGETS:
        if peer not in contenders:
            continue
        value = ratios[peer][key][1]
        if value is None:
            lines.append(f"  n/a   {wording}")
            continue
        ok = value >= bound if op == ">=" else value <= bound
        lines.append(f"  {'met ' if ok else 'MISS'}  {wording}: {value:.2f}x")
    if NGINX_BEST in contenders:
        for key in ("udp64loss", "udp1400loss"):
            ours, peer = absolute["ours"][key][1], absolute[NGINX_BEST][key][1]
            if ours is not None and peer is not None:
                ok = ours <= peer + 0.01
                lines.append(f"  {'met ' if ok else 'MISS'}  {FIGURE_INFO[key][0]} no higher than "
                             f"nginx's (best config): {ours:.2f}% vs {peer:.2f}%")
    mem = absolute["ours"]["mem"][1]
    if mem is not None:
        lines.append(f"  {'met ' if mem <= MEMORY_TARGET_KIB else 'MISS'}  "
                     f"<= {MEMORY_TARGET_KIB:g} KiB per idle TCP session: {mem:.1f} KiB")
    return lines


def stability(rounds, contenders):
    """Rounds a figure cannot rest on: failed connections, or a value far off the contender's
    own median (a peer that collapsed in one round)."""
    lines = []
    for c in contenders:
        if c in BEST_OF:
            continue
        for index, this_round in enumerate(rounds):
            failed = this_round.get(c, {}).get("connfail")
            if failed:
                lines.append(f"  round {index + 1} {c}: {failed:.0f} connections failed")
        for key in ("connrate", "tcp1", "tcp8"):
            values = [r.get(c, {}).get(key) for r in rounds]
            mid = median(values)
            for index, value in enumerate(values):
                if value is not None and mid and value < 0.5 * mid:
                    lines.append(f"  round {index + 1} {c}: {FIGURE_INFO[key][0]} {fmt(value, key)}"
                                 f" is below half its median {fmt(mid, key)}")
    return lines


def summary_line(absolute, ratios, contenders, cores):
    def r(key, peer):
        if peer not in contenders:
            return "n/a"
        return fmt_ratio(ratios[peer][key][1])

    mem = absolute.get("ours", {}).get("mem", (None, None, None))[1]
    return (f"summary ({cores} cores): 1 stream {r('tcp1', HAPROXY_BEST)} HAProxy, "
            f"{r('tcp1', 'direct')} direct; 8 streams {r('tcp8', HAPROXY_BEST)} HAProxy; "
            f"conn rate {r('connrate', HAPROXY_BEST)} HAProxy; p50 {r('p50', HAPROXY_BEST)}, "
            f"p99 {r('p99', HAPROXY_BEST)} HAProxy; UDP 64 B {r('udp64', NGINX_BEST)} nginx, "
            f"1400 B {r('udp1400', NGINX_BEST)} nginx; "
            f"memory {'-' if mem is None else f'{mem:.1f}'} KiB/session")


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--tcp-seconds", type=float, default=5.0)
    parser.add_argument("--short-seconds", type=float, default=3.0)
    parser.add_argument("--clients", type=int, default=8,
                        help="client threads of the connection-rate figure")
    parser.add_argument("--latency-connections", type=int, default=10,
                        help="connections one after another whose round trips the latency "
                             "figures pool")
    parser.add_argument("--sessions", type=int, default=500)
    parser.add_argument("--udp-rate", type=float, default=50000,
                        help="offered datagrams per second for the loss figure, the same for all")
    parser.add_argument("--tcp-client", choices=("bulk", "iperf3"), default="bulk",
                        help="throughput client: the bench's own (a thread per stream on both "
                             "ends) or iperf3 (one thread for all streams)")
    parser.add_argument("--contenders", default=",".join(CONTENDERS))
    parser.add_argument("--figures", default="mem,tcp1,tcp8,connrate,latency,udp")
    parser.add_argument("--seed", type=int, default=None,
                        help="seed of the contenders' order in each round (default: random)")
    parser.add_argument("--ours-cmd", default="",
                        help="command that stands in for the driver (same arguments)")
    parser.add_argument("--variant", action="append", default=[], metavar="NAME=DRIVER",
                        help="another build of the driver, measured as contender NAME in the "
                             "same rounds (for before/after comparisons of engine changes)")
    parser.add_argument("--label", default="last-run")
    args = parser.parse_args()
    args.variants = dict(v.split("=", 1) for v in args.variant)
    args.figures = set(args.figures.split(","))
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1 << 31)

    contenders = [c for c in args.contenders.split(",") if c]
    contenders += [name for name in args.variants if name not in contenders]
    UDP_CAPABLE.update(args.variants)
    missing = [c for c in contenders if c not in ("direct", "ours") and c not in args.variants
               and shutil.which(PROGRAM.get(c, c)) is None]
    if args.tcp_client == "iperf3" and shutil.which("iperf3") is None:
        sys.exit("iperf3 is not installed")
    if missing:
        print(f"not installed, left out: {', '.join(missing)}", file=sys.stderr)
        contenders = [c for c in contenders if c not in missing]
    if "ours" not in contenders:
        sys.exit("the contenders must include ours")
    if not args.ours_cmd and not os.access(os.path.join(args.bin_dir, "zavrin_bench_driver"),
                                           os.X_OK):
        sys.exit("zavrin_bench_driver is not built (the engine does not link yet?); "
                 "give --ours-cmd to measure a stand-in")
    raise_descriptor_limit()
    cores = os.cpu_count()
    usable = len(os.sched_getaffinity(0))
    load_start = load_average()
    header = [machine_line(cores, usable, load_start, "start"),
              f"{args.rounds} round(s), contenders in a new random order each round "
              f"(seed {args.seed}); throughput client {args.tcp_client}, {args.tcp_seconds:g} s; "
              f"connection rate {args.short_seconds:g} s, {args.clients} clients; latency "
              f"{args.short_seconds:g} s over {args.latency_connections} connections"]
    for line in header:
        print(line, file=sys.stderr, flush=True)

    bench = Bench(args)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    order_rng = random.Random(args.seed)
    rounds, round_info = [], []
    try:
        bench.start_servers()
        for index in range(args.rounds):
            order = list(contenders)
            order_rng.shuffle(order)
            load = load_average()
            round_info.append({"order": order, "load_at_start": load})
            print(f"round {index + 1}/{args.rounds}: {' '.join(order)}; "
                  f"load {'?' if load is None else f'{load[0]:.2f}'}",
                  file=sys.stderr, flush=True)
            this_round = {}
            for name in order:
                started = time.monotonic()
                this_round[name] = bench.measure(name)
                print(f"  {name}: "
                      + ", ".join(f"{k}={fmt(v, k)}" for k, v in sorted(this_round[name].items()))
                      + f"  ({time.monotonic() - started:.0f} s)", file=sys.stderr, flush=True)
            rounds.append(this_round)
    finally:
        bench.procs.stop_all()
        shutil.rmtree(bench.tmp, ignore_errors=True)
    load_end = load_average()

    winners = add_best_configs(rounds)
    shown = list(contenders)
    for best_name, configs in BEST_OF.items():
        if all(c in contenders for c in configs):
            shown.insert(max(shown.index(c) for c in configs) + 1, best_name)
    absolute, ratios = summarise(rounds, shown)
    lines = ["ZAVRIN forwarder benchmark on loopback; ratios are ours / other, "
             "min-median-max over the rounds of the ratio measured within each round"]
    lines += header + [machine_line(cores, usable, load_end, "end")]
    for load in (load_start, load_end):
        note = busy_note(cores, load)
        if note:
            lines.append(note)
            break
    lines += render(absolute, ratios, shown, winners)
    lines.append("")
    lines += compact(absolute, ratios, shown)
    unstable = stability(rounds, shown)
    lines.append("")
    lines.append("stability: " + ("no failed connections, no collapsed round" if not unstable
                                  else "rounds to look at"))
    lines += unstable
    lines.append("targets (medians of per-round ratios):")
    lines += check_targets(absolute, ratios, shown)
    lines.append(summary_line(absolute, ratios, shown, cores))
    text = "\n".join(lines)
    print(text)

    os.makedirs(args.results, exist_ok=True)
    stamp = time.strftime("%Y-%m-%d %H:%M:%S %Z")
    with open(os.path.join(args.results, f"{args.label}.txt"), "w") as out:
        out.write(f"{stamp}, nproc {cores}, kernel {os.uname().release}\n{text}\n")
    with open(os.path.join(args.results, f"{args.label}.json"), "w") as out:
        json.dump({"time": stamp, "nproc": cores, "usable_cores": usable,
                   "kernel": os.uname().release,
                   "load_average_start": load_start, "load_average_end": load_end,
                   "settings": {"rounds": args.rounds, "tcp_seconds": args.tcp_seconds,
                                "short_seconds": args.short_seconds, "clients": args.clients,
                                "latency_connections": args.latency_connections,
                                "sessions": args.sessions, "udp_offered_per_s": args.udp_rate,
                                "tcp_client": args.tcp_client, "seed": args.seed},
                   "contenders": contenders, "round_info": round_info, "rounds": rounds,
                   "best_config_counts": winners,
                   "min_median_max": absolute, "ratio_ours_to_min_median_max": ratios},
                  out, indent=1)
    info = {key: (label, unit) for key, label, unit, _ in FIGURES}
    info.update(EXTRA_INFO)
    with open(os.path.join(args.results, f"{args.label}.csv"), "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["round", "contender", "figure", "value", "unit", "nproc",
                         "load_at_round_start"])
        for index, this_round in enumerate(rounds):
            load = round_info[index]["load_at_start"]
            for name, figures in this_round.items():
                for key, value in figures.items():
                    writer.writerow([index + 1, name, key, value, info[key][1], cores,
                                     None if load is None else load[0]])


if __name__ == "__main__":
    main()
