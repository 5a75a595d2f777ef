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

BASE_FIGURES = [
    # key, label, unit, higher_is_better
    ("tcp1", "TCP throughput, 1 stream", "Gbit/s", True),
    ("tcp1cpu", "forwarder CPU per GB, 1 stream", "s/GB", False),
    ("tcp8", "TCP throughput, 8 streams", "Gbit/s", True),
    ("tcp8cpu", "forwarder CPU per GB, 8 streams", "s/GB", False),
    ("iperf1", "TCP throughput, 1 stream, iperf3", "Gbit/s", True),
    ("iperf1cpu", "forwarder CPU per GB, 1 stream, iperf3", "s/GB", False),
    ("iperf8", "TCP throughput, 8 streams, 8 iperf3 processes", "Gbit/s", True),
    ("iperf8cpu", "forwarder CPU per GB, 8 streams, 8 iperf3 processes", "s/GB", False),
    ("connrate", "connection rate (8 clients)", "conn/s", True),
    ("connp99", "connection time p99 (connect to close seen)", "us", False),
    ("p50", "latency p50 (1-byte ping-pong)", "us", False),
    ("p99", "latency p99 (1-byte ping-pong)", "us", False),
]
# redis-benchmark, 50 clients: SET and GET, plain and with 16 requests in flight per client.
REDIS_TESTS = [("set", "SET", False), ("get", "GET", False), ("setp", "SET", True),
               ("getp", "GET", True)]
for _key, _name, _pipelined in REDIS_TESTS:
    _what = f"redis-benchmark {_name}" + (" -P 16" if _pipelined else "")
    BASE_FIGURES += [
        (f"redis_{_key}", f"{_what}, 50 clients", "req/s", True),
        (f"redis_{_key}_p50", f"{_what}, latency p50", "ms", False),
        (f"redis_{_key}_p99", f"{_what}, latency p99", "ms", False),
        (f"redis_{_key}_cpu", f"{_what}, forwarder CPU per request", "us/req", False),
    ]
BASE_FIGURES += [
    ("wrk", "wrk keep-alive, 50 connections, 1 KiB file from nginx", "req/s", True),
    ("wrk_p50", "wrk keep-alive, latency p50", "ms", False),
    ("wrk_p99", "wrk keep-alive, latency p99", "ms", False),
    ("wrk_cpu", "wrk keep-alive, forwarder CPU per request", "us/req", False),
    ("udp64", "UDP 64 B datagrams delivered, unpaced", "dgram/s", True),
    ("udp64loss", "UDP 64 B loss at the paced load", "%", False),
    ("udp1400", "UDP 1400 B datagrams delivered, unpaced", "dgram/s", True),
    ("udp1400loss", "UDP 1400 B loss at the paced load", "%", False),
    ("mem", "resident memory per idle TCP session", "KiB", False),
]
# Every figure but memory is also taken with each forwarder pinned to a few CPUs and the
# clients and servers on the others: where forwarders usually run (containers, cpusets), and
# where what a forwarder burns beyond its work shows.
PINNED = "pin:"
FIGURES = list(BASE_FIGURES)
FIGURES += [(PINNED + key, label + " [pinned]", unit, higher)
            for key, label, unit, higher in BASE_FIGURES if key != "mem"]
FIGURE_INFO = {key: (label, unit, higher) for key, label, unit, higher in FIGURES}
LOSS_FIGURES = {k for k in FIGURE_INFO if k.split(":")[-1] in ("udp64loss", "udp1400loss")}
# Recorded with every round but not compared: they tell whether a figure can be trusted.
EXTRA_INFO = {"connfail": ("connections failed in the connection-rate run", "count"),
              PINNED + "connfail": ("connections failed in the connection-rate run [pinned]",
                                    "count")}
# The figures each --figures word selects.
FIGURE_GROUPS = {"tcp1": ["tcp1"], "tcp8": ["tcp8"], "iperf": ["iperf1", "iperf8"],
                 "connrate": ["connrate"], "latency": ["latency"], "udp": ["udp"],
                 "redis": ["redis"], "wrk": ["wrk"], "mem": ["mem"]}
# Tools a figure needs beyond the bench's own programs.
FIGURE_TOOLS = {"iperf": ["iperf3"], "redis": ["redis-server", "redis-benchmark"],
                "wrk": ["wrk", "nginx"]}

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
# The best of every peer that ran (not the direct path, not ours, not engine variants).
BEST_PEER = "best-peer"
PEERS = ("haproxy", "haproxy-splice", "nginx", "nginx-reuseport", "socat", "rinetd")


class Processes:
    """Every process the bench starts, so that all of them end however the run ends."""

    def __init__(self):
        self.running = []

    def start(self, argv, cpus=None, **kwargs):
        process = subprocess.Popen(argv, start_new_session=True, preexec_fn=on_cpus(cpus),
                                   **kwargs)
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


def on_cpus(cpus):
    """A preexec_fn that confines the child to `cpus` (None: as the bench itself runs)."""
    if not cpus:
        return None
    return lambda: os.sched_setaffinity(0, cpus)


def place(root_pid, cpus):
    """Moves every thread of a running process tree to `cpus`."""
    for pid in process_tree(root_pid):
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                os.sched_setaffinity(int(task), cpus)
            except OSError:
                pass


def cpu_seconds(root_pid):
    """User + system time of a process tree, its threads and its reaped children included."""
    total = 0
    for pid in process_tree(root_pid):
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            # utime, stime, cutime, cstime: fields 14-17 of stat(5), 12-15 after the name.
            total += sum(int(v) for v in fields[11:15])
        except (OSError, IndexError, ValueError):
            continue
    return total / os.sysconf("SC_CLK_TCK")


def cpu_list(text):
    """CPUs of a list such as "9-11,13"."""
    cpus = set()
    for part in text.split(","):
        if "-" in part:
            low, high = part.split("-")
            cpus.update(range(int(low), int(high) + 1))
        elif part:
            cpus.add(int(part))
    return cpus


def cpu_text(cpus):
    cpus, out, start = sorted(cpus), [], None
    for index, cpu in enumerate(cpus):
        if start is None:
            start = cpu
        if index + 1 == len(cpus) or cpus[index + 1] != cpu + 1:
            out.append(str(start) if start == cpu else f"{start}-{cpu}")
            start = None
    return ",".join(out)


def parse_duration_ms(text):
    """wrk's latency texts (1.23ms, 456.00us, 1.02s, 2.00m) in ms."""
    for suffix, factor in (("us", 0.001), ("ms", 1.0), ("s", 1000.0), ("m", 60000.0)):
        if text.endswith(suffix):
            return float(text[:-len(suffix)]) * factor
    return float(text)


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
        self.servers = []
        # Where the clients of the figure being taken run (None: wherever the bench runs).
        self.client_cpus = None

    # ---- servers the forwarders forward to

    def start_servers(self):
        wanted = self.args.figures
        self.echo_port, self.once_port, self.sink_port, self.sink64, self.sink1400, \
            self.redis_port, self.web_port = free_ports(7)
        self.iperf_ports = []
        if self.args.tcp_client == "iperf3" or "iperf" in wanted:
            # One server per port: an iperf3 server runs one test at a time, and the 8-stream
            # figure runs 8 clients at once, since one iperf3 drives all its streams from one
            # thread.
            self.iperf_ports = free_ports(8)
            for port in self.iperf_ports:
                self.servers.append(self.procs.start(
                    ["iperf3", "-s", "-B", "127.0.0.1", "-p", str(port)],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.servers.append(self.procs.start(
            [self.load, "serve", str(self.echo_port), str(self.once_port), str(self.sink_port)],
            stdout=subprocess.DEVNULL))
        ports = [self.echo_port, self.once_port, self.sink_port] + self.iperf_ports
        if "redis" in wanted:
            self.servers.append(self.procs.start(
                ["redis-server", "--port", str(self.redis_port), "--bind", "127.0.0.1",
                 "--save", "", "--appendonly", "no", "--protected-mode", "no",
                 "--dir", self.tmp, "--logfile", ""],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            ports.append(self.redis_port)
        if "wrk" in wanted:
            self.servers.append(self.start_web_server())
            ports.append(self.web_port)
        for port in ports:
            if not wait_for_tcp(port):
                raise RuntimeError(f"a server of the bench did not come up on {port}")

    def start_web_server(self):
        """nginx serving a 1 KiB file over HTTP/1.1 keep-alive: what wrk asks for."""
        root = os.path.join(self.tmp, "www")
        os.makedirs(root, exist_ok=True)
        with open(os.path.join(root, "1k.bin"), "wb") as page:
            page.write(bytes((i * 7) % 251 for i in range(1024)))
        conf = os.path.join(self.tmp, "web.conf")
        with open(conf, "w") as out:
            out.write("\n".join([
                f"worker_processes {self.args.web_workers};", "daemon off;", "user root;",
                f"pid {self.tmp}/web.pid;", f"error_log {self.tmp}/web-error.log;",
                "worker_rlimit_nofile 65536;", "events { worker_connections 20000; }",
                "http {", "  access_log off;", "  keepalive_requests 1000000;",
                "  keepalive_timeout 600s;",
                f"  server {{ listen 127.0.0.1:{self.web_port}; root {root}; }}", "}"]) + "\n")
        return self.procs.start(["nginx", "-p", self.tmp, "-e", f"{self.tmp}/web-error.log",
                                 "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def place_servers(self, cpus):
        for server in self.servers:
            place(server.pid, cpus)

    def bulk_target(self):
        return self.iperf_ports[0] if self.args.tcp_client == "iperf3" else self.sink_port

    # ---- contenders: each forwards the bulk sink, the echo servers, the iperf3 servers,
    # redis, the web server and the two UDP sinks on ports of its own

    def start_contender(self, name, cpus):
        """Returns (process or None, ports dict) with the ports the clients use."""
        targets = {"bulk": self.bulk_target(), "echo": self.echo_port, "once": self.once_port,
                   "redis": self.redis_port, "web": self.web_port}
        for index, port in enumerate(self.iperf_ports):
            targets[f"iperf{index}"] = port
        udp_targets = {"udp64": self.sink64, "udp1400": self.sink1400}
        if name == "direct":
            return None, {**targets, **udp_targets}
        fwd = dict(zip(list(targets) + list(udp_targets),
                       free_ports(len(targets) + len(udp_targets))))
        tcp_maps = [(fwd[k], targets[k]) for k in targets]
        udp_maps = [(fwd[k], udp_targets[k]) for k in udp_targets]
        if name not in UDP_CAPABLE:
            udp_maps = []
        threads = len(cpus) if cpus else len(os.sched_getaffinity(0))
        if name in self.args.variants:
            process = self.start_ours(tcp_maps, udp_maps, cpus, driver=self.args.variants[name])
        else:
            process = getattr(self, "start_" + name.replace("-", "_"))(tcp_maps, udp_maps, cpus,
                                                                       threads)
        for listen, _ in tcp_maps:
            if not wait_for_tcp(listen):
                self.procs.stop(process)
                raise RuntimeError(f"{name} did not listen on {listen}")
        time.sleep(0.2)
        return process, fwd

    def start_ours(self, tcp_maps, udp_maps, cpus, threads=None, driver=None):
        argv = [driver or self.driver, "--max-sessions", "100000"]
        for listen, target in tcp_maps:
            argv += ["tcp", str(listen), "127.0.0.1", str(target)]
        for listen, target in udp_maps:
            argv += ["udp", str(listen), "127.0.0.1", str(target)]
        if self.args.ours_cmd and driver is None:
            argv = self.args.ours_cmd.split() + argv[1:]
        process = self.procs.start(argv, cpus=cpus, stdout=subprocess.PIPE, text=True)
        line = process.stdout.readline()
        if "started" not in line:
            raise RuntimeError("driver did not start: " + line)
        return process

    def haproxy_config(self, tcp_maps, splice, cpus, threads):
        # A thread per CPU it may use, as HAProxy chooses by default. maxconn stays well inside
        # the descriptor limit, which HAProxy otherwise refuses to start beyond (two
        # descriptors per connection and pipes).
        lines = ["global", "  maxconn 4000", f"  nbthread {threads}", "defaults", "  mode tcp",
                 "  timeout connect 5s", "  timeout client 10m", "  timeout server 10m",
                 "  maxconn 4000"]
        if splice:
            # Forced in both directions: splice-auto's heuristics are documented as cautious.
            lines += ["  option splice-request", "  option splice-response"]
        for listen, target in tcp_maps:
            lines += [f"listen p{listen}", f"  bind 127.0.0.1:{listen}",
                      f"  server s 127.0.0.1:{target}"]
        path = os.path.join(self.tmp, "haproxy-splice.cfg" if splice else "haproxy.cfg")
        with open(path, "w") as conf:
            conf.write("\n".join(lines) + "\n")
        return self.procs.start(["haproxy", "-db", "-f", path], cpus=cpus,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_haproxy(self, tcp_maps, udp_maps, cpus, threads):
        return self.haproxy_config(tcp_maps, False, cpus, threads)

    def start_haproxy_splice(self, tcp_maps, udp_maps, cpus, threads):
        return self.haproxy_config(tcp_maps, True, cpus, threads)

    def nginx_config(self, tcp_maps, udp_maps, reuseport, cpus, threads):
        module = "/usr/lib/nginx/modules/ngx_stream_module.so"
        # A worker per CPU it may use ("auto" counts the machine's cores in nginx 1.22);
        # reuseport gives every worker a listening socket of its own.
        reuse = " reuseport" if reuseport else ""
        lines = [f"load_module {module};" if os.path.exists(module) else "",
                 f"worker_processes {threads};", "daemon off;", "user root;",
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
                                 "-c", path], cpus=cpus, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def start_nginx(self, tcp_maps, udp_maps, cpus, threads):
        return self.nginx_config(tcp_maps, udp_maps, False, cpus, threads)

    def start_nginx_reuseport(self, tcp_maps, udp_maps, cpus, threads):
        return self.nginx_config(tcp_maps, udp_maps, True, cpus, threads)

    def start_rinetd(self, tcp_maps, udp_maps, cpus, threads):
        lines = [f"127.0.0.1 {listen} 127.0.0.1 {target}" for listen, target in tcp_maps]
        lines += [f"127.0.0.1 {listen}/udp 127.0.0.1 {target}/udp" for listen, target in udp_maps]
        path = os.path.join(self.tmp, "rinetd.conf")
        with open(path, "w") as conf:
            conf.write("\n".join(lines) + "\n")
        return self.procs.start(["rinetd", "-f", "-c", path], cpus=cpus,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_socat(self, tcp_maps, udp_maps, cpus, threads):
        # One socat per port, all in one process group under a shell so they stop together.
        commands = [f"socat TCP4-LISTEN:{listen},bind=127.0.0.1,reuseaddr,fork,backlog=1024 "
                    f"TCP4:127.0.0.1:{target}" for listen, target in tcp_maps]
        commands += [f"socat -T 30 UDP4-LISTEN:{listen},bind=127.0.0.1,reuseaddr,fork "
                     f"UDP4:127.0.0.1:{target}" for listen, target in udp_maps]
        script = " & ".join(commands) + " & trap 'kill 0' TERM; wait"
        return self.procs.start(["sh", "-c", script], cpus=cpus, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    # ---- figures

    def run_client(self, argv, timeout):
        out = subprocess.run(argv, capture_output=True, text=True, timeout=timeout,
                             preexec_fn=on_cpus(self.client_cpus))
        if out.returncode != 0:
            raise RuntimeError(f"{argv[0]} failed: {(out.stderr or out.stdout).strip()[-300:]}")
        return out.stdout

    def run_json(self, argv, timeout):
        text = self.run_client(argv, timeout).strip()
        # iperf3 -J prints one multi-line object; the bench's own tools print one line.
        return json.loads(text if text.startswith("{") and argv[0] == "iperf3"
                          else text.splitlines()[-1])

    def iperf3(self, ports, seconds):
        """Gbit/s received, summed over one iperf3 client per port, all at once."""
        clients = [subprocess.Popen(["iperf3", "-c", "127.0.0.1", "-p", str(port), "-t",
                                     str(seconds), "-J"], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True,
                                    preexec_fn=on_cpus(self.client_cpus)) for port in ports]
        total = 0.0
        for client in clients:
            out, err = client.communicate(timeout=seconds + 30)
            if client.returncode != 0:
                raise RuntimeError(f"iperf3 failed: {(err or out).strip()[-300:]}")
            total += json.loads(out)["end"]["sum_received"]["bits_per_second"] / 1e9
        return total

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

    def redis(self, port, test, pipelined):
        """(requests/s, p50 ms, p99 ms, requests) of one redis-benchmark test."""
        requests = self.args.redis_requests * (16 if pipelined else 1)
        argv = ["redis-benchmark", "-h", "127.0.0.1", "-p", str(port), "-c", "50", "-n",
                str(requests), "-t", test, "--csv"]
        if pipelined:
            argv += ["-P", "16"]
        rows = list(csv.DictReader(self.run_client(argv, timeout=300).splitlines()))
        row = rows[-1]
        return float(row["rps"]), float(row["p50_latency_ms"]), float(row["p99_latency_ms"]), \
            requests

    def wrk(self, port):
        """(requests/s, p50 ms, p99 ms, requests) of a keep-alive wrk run."""
        seconds = max(1, round(self.args.short_seconds))  # wrk takes whole seconds
        text = self.run_client(["wrk", "-t", "2", "-c", "50", "-d", f"{seconds}s", "--latency",
                                f"http://127.0.0.1:{port}/1k.bin"], timeout=seconds + 60)
        rate = p50 = p99 = requests = None
        errors = 0
        for line in text.splitlines():
            words = line.split()
            if line.startswith("Requests/sec:"):
                rate = float(words[1])
            elif len(words) == 2 and words[0] == "50%":
                p50 = parse_duration_ms(words[1])
            elif len(words) == 2 and words[0] == "99%":
                p99 = parse_duration_ms(words[1])
            elif len(words) > 2 and words[1] == "requests" and words[2] == "in":
                requests = int(words[0])
            elif "Non-2xx" in line or "Socket errors" in line:
                errors += 1
        if rate is None or requests is None or errors:
            raise RuntimeError("wrk: " + text.strip()[-300:])
        return rate, p50, p99, requests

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
                                  cpus=self.client_cpus, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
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

    def measure(self, name, pinned):
        """All figures of one contender, on a freshly started instance: with the forwarder on
        the forwarder CPUs and clients and servers on the others when pinned, everything on
        every CPU of the bench otherwise."""
        figures = {}
        wanted = self.args.figures
        forwarder_cpus = self.args.forwarder_cpus if pinned else None
        self.client_cpus = self.args.client_cpus if pinned else None
        self.place_servers(self.args.client_cpus if pinned else self.args.all_cpus)
        prefix = PINNED if pinned else ""
        process, ports = self.start_contender(name, forwarder_cpus)

        def timed(key, run, amount):
            """Runs `run`; notes the forwarder's CPU per unit of amount(result)."""
            before = None if process is None else cpu_seconds(process.pid)
            result = run()
            if before is not None:
                spent = cpu_seconds(process.pid) - before
                units = amount(result)
                if units:
                    figures[prefix + key] = spent / units
            return result

        def stream(key, run):
            seconds = self.args.tcp_seconds
            # Gbit/s over the run's seconds: GB moved, and the forwarder's seconds per GB.
            figures[prefix + key] = timed(key + "cpu", run, lambda g: g * seconds / 8)

        try:
            # Memory first, on the fresh process, so earlier figures' caches do not hide it;
            # it does not depend on where the forwarder runs.
            if process is not None and "mem" in wanted and not pinned:
                figures["mem"] = self.memory(process, ports["echo"])
            if "tcp1" in wanted:
                stream("tcp1", lambda: self.throughput(ports["bulk"], 1))
            if "tcp8" in wanted:
                stream("tcp8", lambda: self.throughput(ports["bulk"], 8))
            if "iperf" in wanted:
                stream("iperf1", lambda: self.iperf3([ports["iperf0"]], self.args.tcp_seconds))
                stream("iperf8", lambda: self.iperf3([ports[f"iperf{i}"] for i in range(8)],
                                                     self.args.tcp_seconds))
            if "connrate" in wanted:
                figures[prefix + "connrate"], figures[prefix + "connp99"], \
                    figures[prefix + "connfail"] = self.connrate(ports["once"])
            if "latency" in wanted:
                figures[prefix + "p50"], figures[prefix + "p99"] = self.pingpong(ports["echo"])
            if "redis" in wanted:
                for key, test, pipelined in REDIS_TESTS:
                    rate, p50, p99, _ = timed(
                        f"redis_{key}_cpu",
                        lambda: self.redis(ports["redis"], test.lower(), pipelined),
                        lambda r: r[3] / 1e6)
                    figures[prefix + f"redis_{key}"] = rate
                    figures[prefix + f"redis_{key}_p50"] = p50
                    figures[prefix + f"redis_{key}_p99"] = p99
            if "wrk" in wanted:
                rate, p50, p99, _ = timed("wrk_cpu", lambda: self.wrk(ports["web"]),
                                          lambda r: r[3] / 1e6)
                figures[prefix + "wrk"], figures[prefix + "wrk_p50"], \
                    figures[prefix + "wrk_p99"] = rate, p50, p99
            if name in UDP_CAPABLE and "udp" in wanted:
                figures[prefix + "udp64"], figures[prefix + "udp64loss"] = \
                    self.udp(ports["udp64"], self.sink64, 64)
                figures[prefix + "udp1400"], figures[prefix + "udp1400loss"] = \
                    self.udp(ports["udp1400"], self.sink1400, 1400)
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


def pinning_line(args):
    everything = f"the whole run on CPUs {cpu_text(args.all_cpus)}"
    if args.pinning == "unpinned":
        return f"placement: {everything}, nothing pinned"
    pinned = (f"pinned: each forwarder on CPUs {cpu_text(args.forwarder_cpus)} ("
              f"{len(args.forwarder_cpus)}), clients and servers on {cpu_text(args.client_cpus)}")
    both = "; unpinned: all of them on all those CPUs" if args.pinning == "both" else ""
    return f"placement: {everything}; {pinned}{both}"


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
    """Adds, to every round with all configurations of a peer, the better of them per figure,
    and the best of every peer that ran; returns per figure how often each configuration was
    the better one."""
    winners = {}
    groups = list(BEST_OF.items()) + [(BEST_PEER, PEERS)]
    for best_name, configs in groups:
        for this_round in rounds:
            if best_name == BEST_PEER:
                configs = [c for c in PEERS if c in this_round]
                if not configs:
                    continue
            elif not all(c in this_round for c in configs):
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
    base = key.split(":")[-1]
    unit = FIGURE_INFO.get(key, EXTRA_INFO.get(key, ("", "")))[1]
    if unit in ("Gbit/s", "s/GB", "ms", "us/req") or key in LOSS_FIGURES:
        return f"{value:.3f}" if unit == "ms" else f"{value:.2f}"
    if base in ("p50", "p99", "mem"):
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
                         "nginx-reuseport", BEST_PEER, "direct") if c in contenders]
    shown += [c for c in contenders if c not in shown and c not in PEERS]
    peers = [c for c in (HAPROXY_BEST, NGINX_BEST, BEST_PEER, "direct") if c in contenders]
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
    ("iperf1", HAPROXY_BEST, ">=", 1.05, "single stream, iperf3 >= 1.05x HAProxy (best config)"),
    ("iperf1", "direct", ">=", 0.95, "single stream, iperf3 >= 0.95x direct"),
    ("iperf8", HAPROXY_BEST, ">=", 1.0, "8 streams, iperf3 >= 1.0x HAProxy (best config)"),
    ("connrate", HAPROXY_BEST, ">=", 1.2, "connection rate >= 1.2x HAProxy (best config)"),
    ("p50", HAPROXY_BEST, "<=", 0.8, "latency p50 <= 0.8x HAProxy's (best config)"),
    ("p99", HAPROXY_BEST, "<=", 0.9, "latency p99 <= 0.9x HAProxy's (best config)"),
    ("udp64", NGINX_BEST, ">=", 2.0, "UDP 64 B rate >= 2.0x nginx (best config)"),
    ("udp1400", NGINX_BEST, ">=", 2.0, "UDP 1400 B rate >= 2.0x nginx (best config)"),
]
# Request/response software with the forwarders pinned to a few CPUs.
for _key, _name, _pipelined in REDIS_TESTS + [("", "wrk", False)]:
    _rate = f"redis_{_key}" if _key else "wrk"
    _what = (f"redis {_name}" + (" -P 16" if _pipelined else "")) if _key else "wrk"
    TARGETS += [
        (PINNED + _rate, BEST_PEER, ">=", 1.0, f"pinned: {_what} rate >= 1.0x the best peer"),
        (PINNED + _rate + "_p99", BEST_PEER, "<=", 1.2,
         f"pinned: {_what} p99 <= 1.2x the best peer's"),
        (PINNED + _rate + "_cpu", HAPROXY_BEST, "<=", 1.2,
         f"pinned: {_what} CPU per request <= 1.2x HAProxy's (best config)"),
    ]
MEMORY_TARGET_KIB = 8.0


def check_targets(absolute, ratios, contenders):
    lines = []
    for key, peer, op, bound, wording in TARGETS:
        if peer not in contenders:
            continue
        if absolute["ours"][key][1] is None:
            continue  # not measured in this run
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
        if c in BEST_OF or c == BEST_PEER:
            continue
        for index, this_round in enumerate(rounds):
            for prefix in ("", PINNED):
                failed = this_round.get(c, {}).get(prefix + "connfail")
                if failed:
                    lines.append(f"  round {index + 1} {c}: {failed:.0f} connections failed"
                                 + (" [pinned]" if prefix else ""))
        for key in [p + k for p in ("", PINNED)
                    for k in ("connrate", "tcp1", "tcp8", "iperf1", "iperf8", "redis_set",
                              "redis_get", "wrk")]:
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
    parser.add_argument("--figures", default="mem,tcp1,tcp8,iperf,connrate,latency,redis,wrk,udp",
                        help="of " + ",".join(FIGURE_GROUPS))
    parser.add_argument("--pinning", choices=("both", "pinned", "unpinned"), default="both",
                        help="take every figure with the forwarder pinned to --forwarder-cpus "
                             "and clients and servers on --client-cpus, on all the bench's "
                             "CPUs, or both")
    parser.add_argument("--forwarder-cpus", default=None,
                        help="CPUs of a pinned forwarder (default: the first 3 the bench may "
                             "use)")
    parser.add_argument("--client-cpus", default=None,
                        help="CPUs of the clients and servers while a forwarder is pinned "
                             "(default: the rest of the bench's CPUs)")
    parser.add_argument("--redis-requests", type=int, default=100000,
                        help="requests per redis-benchmark test (16 times as many pipelined)")
    parser.add_argument("--web-workers", type=int, default=2,
                        help="nginx workers of the web server behind the wrk figure")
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
    unknown = args.figures - set(FIGURE_GROUPS)
    if unknown:
        sys.exit(f"unknown figures: {', '.join(sorted(unknown))}")
    for group, tools in FIGURE_TOOLS.items():
        absent = [t for t in tools if shutil.which(t) is None]
        if group in args.figures and absent:
            print(f"not installed, figure '{group}' left out: {', '.join(absent)}",
                  file=sys.stderr)
            args.figures.discard(group)
    args.all_cpus = set(os.sched_getaffinity(0))
    ordered = sorted(args.all_cpus)
    args.forwarder_cpus = (cpu_list(args.forwarder_cpus) if args.forwarder_cpus
                           else set(ordered[:3]))
    args.client_cpus = (cpu_list(args.client_cpus) if args.client_cpus
                        else set(ordered) - args.forwarder_cpus)
    if args.pinning != "unpinned" and (not args.client_cpus or
                                       not args.forwarder_cpus <= args.all_cpus):
        print("too few CPUs to pin the forwarders apart from the clients: unpinned only",
              file=sys.stderr)
        args.pinning = "unpinned"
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
              f"{args.short_seconds:g} s over {args.latency_connections} connections; "
              f"figures {','.join(sorted(args.figures))}",
              pinning_line(args)]
    for line in header:
        print(line, file=sys.stderr, flush=True)

    bench = Bench(args)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    order_rng = random.Random(args.seed)
    rounds, round_info = [], []
    try:
        bench.start_servers()
        modes = {"both": [False, True], "pinned": [True], "unpinned": [False]}[args.pinning]
        for index in range(args.rounds):
            # Contender and placement together in a new random order each round.
            order = [(name, pinned) for name in contenders for pinned in modes]
            order_rng.shuffle(order)
            load = load_average()
            shown_order = [name + ("@pinned" if pinned else "") for name, pinned in order]
            round_info.append({"order": shown_order, "load_at_start": load})
            print(f"round {index + 1}/{args.rounds}: {' '.join(shown_order)}; "
                  f"load {'?' if load is None else f'{load[0]:.2f}'}",
                  file=sys.stderr, flush=True)
            this_round = {}
            for name, pinned in order:
                started = time.monotonic()
                figures = bench.measure(name, pinned)
                this_round.setdefault(name, {}).update(figures)
                print(f"  {name}{' pinned' if pinned else ''}: "
                      + ", ".join(f"{k.split(':')[-1]}={fmt(v, k)}"
                                  for k, v in sorted(figures.items()))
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
    if any(c in contenders for c in PEERS):
        shown.append(BEST_PEER)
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
                                "tcp_client": args.tcp_client, "seed": args.seed,
                                "pinning": args.pinning,
                                "forwarder_cpus": cpu_text(args.forwarder_cpus),
                                "client_cpus": cpu_text(args.client_cpus),
                                "bench_cpus": cpu_text(args.all_cpus),
                                "redis_requests": args.redis_requests,
                                "figures": sorted(args.figures)},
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
