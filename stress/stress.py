#!/usr/bin/env python3
"""Stress cases for the ZAVRIN engine: real clients, servers and faults on loopback against
zavrin_stress_driver. Prints one FIGURES line per case and a SUMMARY line; exits 1 when a case
broke its expectation. Run it through scripts/stress.sh, which builds the programs first."""

import argparse
import collections
import errno
import json
import os
import queue
import re
import select
import selectors
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

LOOPBACK = "127.0.0.1"
# Enough to tell every event apart and to see a line that was cut: %G drops the padding, the
# closing '#' is the last byte a whole line has.
ENTRY_FORMAT = "%G<%E>|%CIP|%CPort|%RPort|%P|%DAT#"
LINE = re.compile(
    rb"^<(?P<event>[^>]+)>\|(?P<cip>\d+\.\d+\.\d+\.\d+)\|(?P<cport>\d+)\|(?P<rport>\d+)\|"
    rb"(?:TCP|UDP)\|\d{4}\.\d\d\.\d\d - \d\d:\d\d:\d\d\.\d{3}#$")
ACCEPTED = b"Session accepted"
ENDED = b"Session ended"
BAD_IP = b"Session rejected - bad IP"
TOO_MANY_SESSIONS = b"Session rejected - too many sessions"
IP_BIND_ADDRESS_NO_PORT = 24
# Parked engine threads retire after about 5 s without work.
PARK_SECONDS = 5.0
SANITIZER_REPORT = re.compile(r"ERROR: AddressSanitizer|WARNING: ThreadSanitizer|"
                              r"ERROR: LeakSanitizer|runtime error:")
# What the drivers of the running case said or did beyond their figures: a sanitizer report, a
# driver that died or did not stop.
PROBLEMS = []


def now():
    return time.monotonic()


_PATTERN_BLOCKS = {}


def pattern(length, seed):
    """Deterministic bytes, different for each seed below 256."""
    seed &= 0xFF
    block = _PATTERN_BLOCKS.get(seed)
    if block is None:
        block = bytes((seed * 131 + i * 7 + (i >> 8)) & 0xFF for i in range(65536))
        _PATTERN_BLOCKS[seed] = block
    whole, rest = divmod(length, len(block))
    return block * whole + block[:rest]


# --- The driver ---------------------------------------------------------------------------------


class Driver:
    """One zavrin_stress_driver process, steered over its standard input."""

    def __init__(self, bin_dir, operations, log_path=None, flush_seconds=1, relay=None,
                 wrapper=()):
        args = list(wrapper) + [os.path.join(bin_dir, "zavrin_stress_driver")]
        if log_path:
            args += ["--log", log_path, "--flush-seconds", str(flush_seconds),
                     "--entry-format", ENTRY_FORMAT]
        if relay:
            args += ["--relay", relay]
        for operation in operations:
            args += ["--op", operation]
        # Its standard error is kept for a sanitizer build's reports.
        self.errors = tempfile.TemporaryFile(mode="w+")
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.errors, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        started = self._next(15)
        if not started or "started" not in started:
            self.kill()
            raise RuntimeError("driver did not start: %r" % (started,))
        self.pid = started["pid"]
        self.ports = started["ports"]

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def _next(self, timeout):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            return None
        return json.loads(line) if line else None

    def command(self, text, timeout=30):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        answer = self._next(timeout)
        if answer is None:
            raise RuntimeError("driver gave no answer to %r" % text)
        return answer

    def status(self):
        return self.command("status")

    def op(self, name):
        return self.status()["ops"][name]

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.pid))

    def pipes(self):
        count = 0
        for fd in os.listdir("/proc/%d/fd" % self.pid):
            try:
                if os.readlink("/proc/%d/fd/%s" % (self.pid, fd)).startswith("pipe:"):
                    count += 1
            except OSError:
                pass
        return count

    def tasks(self):
        return len(os.listdir("/proc/%d/task" % self.pid))

    def rss_kib(self):
        with open("/proc/%d/status" % self.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def sample(self):
        status = self.status()
        return {"fds": self.descriptors(), "tasks": self.tasks(), "threads": status["threads"],
                "sessions": status["sessions"], "pending": status["pending"]}

    def root(self, path):
        """`path` as this process sees it (its own mount namespace)."""
        return "/proc/%d/root%s" % (self.pid, path)

    def quit(self, timeout=60):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                if self.process.wait(timeout) != 0:
                    PROBLEMS.append("driver quit with code %d" % self.process.returncode)
            except (OSError, subprocess.TimeoutExpired, ValueError):
                self.kill()
                PROBLEMS.append("driver did not quit within %d s" % timeout)
        else:
            PROBLEMS.append("driver ended by itself with code %d" % self.process.returncode)
        self.errors.seek(0)
        for line in self.errors.read().splitlines():
            if SANITIZER_REPORT.search(line) or line.startswith("zavrin_stress_driver:"):
                PROBLEMS.append(line.strip())
        self.errors.close()
        return self.process.returncode

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)


def settle(driver, baseline, seconds):
    """Waits until descriptors, tasks and engine threads are back to the baseline, or the time is
    up; returns the drifts then and how long it took."""
    began = now()
    while True:
        current = driver.sample()
        drift = {key: current[key] - baseline[key] for key in ("fds", "tasks", "threads")}
        drift["sessions"] = current["sessions"]
        drift["pending"] = current["pending"]
        if not any(drift.values()) or now() - began > seconds:
            drift["seconds"] = round(now() - began, 2)
            return drift
        time.sleep(0.1)


def wait_for(predicate, seconds, step=0.02):
    """Polls until predicate() is true; the time it took, or None when it never was."""
    began = now()
    while now() - began <= seconds:
        if predicate():
            return now() - began
        time.sleep(step)
    return None


# --- Servers ------------------------------------------------------------------------------------


class TcpServer:
    """One thread serving every connection with a selector. Policy per accepted connection (by
    its index): "echo" sends back what it reads and closes after the peer's end of data once all
    is sent; "hold" keeps the connection and never reads it (self.held); "drain" reads and drops
    everything, even the end of data, and never answers nor closes (self.drained counts the
    bytes, self.held keeps the connection once its end of data came). With pace set it accepts
    at most one connection per pace seconds from a short queue, like a slow server. With
    small_window its connections take a 4 KiB window in Ethernet-sized segments: a connection that
    is held fills it at once, and what is sent beyond it waits in the forwarder."""

    def __init__(self, policy=lambda index: "echo", pace=0.0, backlog=1024, small_window=False):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if small_window:
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            self.listener.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 1460)
        self.listener.bind((LOOPBACK, 0))
        self.listener.listen(backlog)
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]
        self.policy = policy
        self.pace = pace
        self.held = []
        self.drained = 0
        self.accepted = 0
        self.open_echoes = 0
        self.peak_open = 0
        self.stop_flag = False
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.listener, selectors.EVENT_READ, None)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _accept(self):
        try:
            connection, _ = self.listener.accept()
        except (BlockingIOError, InterruptedError):
            return False
        connection.setblocking(False)
        index = self.accepted
        self.accepted += 1
        policy = self.policy(index)
        if policy == "hold":
            self.held.append(connection)
        elif policy == "drain":
            self.selector.register(connection, selectors.EVENT_READ, {"drain": True})
        else:
            self.open_echoes += 1
            self.peak_open = max(self.peak_open, self.open_echoes)
            self.selector.register(connection, selectors.EVENT_READ,
                                   {"out": bytearray(), "eof": False})
        return True

    def _close(self, connection):
        self.selector.unregister(connection)
        connection.close()
        self.open_echoes -= 1

    def _drain(self, connection):
        try:
            data = connection.recv(262144)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        self.drained += len(data)
        if not data:
            self.selector.unregister(connection)
            self.held.append(connection)

    def _serve(self, connection, state, mask):
        if state.get("drain"):
            self._drain(connection)
            return
        if mask & selectors.EVENT_READ and not state["eof"]:
            try:
                data = connection.recv(262144)
            except (BlockingIOError, InterruptedError):
                data = None
            except OSError:
                self._close(connection)
                return
            if data == b"":
                state["eof"] = True
            elif data:
                state["out"] += data
        if state["out"]:
            try:
                sent = connection.send(state["out"])
                del state["out"][:sent]
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                self._close(connection)
                return
        if state["eof"] and not state["out"]:
            self._close(connection)
            return
        # Reading stops while the peer does not take what was read: the echo stays bounded.
        events = selectors.EVENT_WRITE if state["out"] else 0
        if not state["eof"] and len(state["out"]) < 4 << 20:
            events |= selectors.EVENT_READ
        self.selector.modify(connection, events or selectors.EVENT_READ, state)

    def _run(self):
        next_accept = 0.0
        listening = True
        while not self.stop_flag:
            # A paced server leaves connectors in its short queue until their turn.
            due = not self.pace or now() >= next_accept
            if due != listening:
                if due:
                    self.selector.register(self.listener, selectors.EVENT_READ, None)
                else:
                    self.selector.unregister(self.listener)
                listening = due
            for key, mask in self.selector.select(0.02 if self.pace else 0.05):
                if key.data is None:
                    if self._accept() and self.pace:
                        next_accept = now() + self.pace
                    continue
                self._serve(key.fileobj, key.data, mask)
        for key in list(self.selector.get_map().values()):
            if key.fileobj is not self.listener:
                key.fileobj.close()
        self.listener.close()

    def close(self):
        self.stop_flag = True
        self.thread.join(5)
        for connection in self.held:
            connection.close()


class UdpEchoServer:
    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.socket.bind((LOOPBACK, 0))
        self.socket.settimeout(0.1)
        self.port = self.socket.getsockname()[1]
        self.stop_flag = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop_flag:
            try:
                data, source = self.socket.recvfrom(65536)
                self.socket.sendto(data, source)
            except socket.timeout:
                continue
            except OSError:
                continue

    def close(self):
        self.stop_flag = True
        self.thread.join(5)
        self.socket.close()


# --- Clients ------------------------------------------------------------------------------------


def connect_into(connectors, port, count):
    """Connects `count` clients to the port, each kept in `connectors` as soon as it exists, so
    that the caller's cleanup closes them all even when a later connect fails."""
    for _ in range(count):
        connection = client_socket()
        connectors.append(connection)
        connection.connect((LOOPBACK, port))


def client_socket(source=None, timeout=5.0):
    connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if source:
        # The port is chosen at connect time for the whole 4-tuple, so many sources do not run
        # out of ports.
        connection.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
        connection.bind((source, 0))
    connection.settimeout(timeout)
    return connection


def recv_exactly(connection, length):
    chunks = []
    got = 0
    while got < length:
        data = connection.recv(min(262144, length - got))
        if not data:
            break
        chunks.append(data)
        got += len(data)
    return b"".join(chunks)


def echo_once(port, payload, source=None, timeout=5.0):
    """Connect, send, read the echo, close. (local address, ok)."""
    connection = client_socket(source, timeout)
    try:
        connection.connect((LOOPBACK, port))
        local = connection.getsockname()
        connection.sendall(payload)
        return local, recv_exactly(connection, len(payload)) == payload
    except OSError:
        return None, False
    finally:
        connection.close()


def refused_once(port, source, timeout=5.0):
    """True when the forwarder closes the connection without sending anything."""
    connection = client_socket(source, timeout)
    try:
        connection.connect((LOOPBACK, port))
        return connection.recv(1) == b""
    except ConnectionResetError:
        return True
    except OSError:
        return False
    finally:
        connection.close()


def in_parallel(count, workers, job):
    """Runs job(i) for i in range(count) on `workers` threads; the results in order."""
    results = [None] * count
    counter = iter(range(count))
    lock = threading.Lock()

    def work():
        while True:
            with lock:
                index = next(counter, None)
            if index is None:
                return
            results[index] = job(index)

    threads = [threading.Thread(target=work, daemon=True) for _ in range(workers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results


def flood(connection, seconds=3.0, limit=256 << 20):
    """Sends until the peer's and the forwarder's buffers are full (no progress for 0.3 s)."""
    connection.setblocking(False)
    chunk = b"\xa5" * 65536
    sent = 0
    last_progress = now()
    began = now()
    while sent < limit and now() - began < seconds and now() - last_progress < 0.3:
        try:
            sent += connection.send(chunk)
            last_progress = now()
        except (BlockingIOError, InterruptedError):
            time.sleep(0.01)
        except OSError:
            break
    return sent


def reset(connection):
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.close()


# --- The log file -------------------------------------------------------------------------------


def read_log(*paths):
    data = b""
    for path in paths:
        try:
            with open(path, "rb") as log:
                data += log.read()
        except FileNotFoundError:
            pass
    return data


def analyse_log(data):
    """Whole lines in file order, cut lines, and lines that occur more than once."""
    lines = []
    cut = 0
    for raw in data.split(b"\r\n"):
        if not raw:
            continue
        match = LINE.match(raw)
        if match:
            lines.append(match)
        else:
            cut += 1
    counts = collections.Counter(match.group(0) for match in lines)
    twice = sum(n - 1 for n in counts.values() if n > 1)
    return lines, cut, twice


def count_events(lines, event):
    return sum(1 for match in lines if match.group("event") == event)


def wait_for_log(driver, paths, expected, seconds):
    """Flushes and rereads until `expected` whole lines are there or the time is up."""
    deadline = now() + seconds
    while True:
        driver.command("flush")
        lines, cut, twice = analyse_log(read_log(*paths))
        if len(lines) >= expected or now() > deadline:
            return lines, cut, twice
        time.sleep(0.5)


# --- Reporting ----------------------------------------------------------------------------------


class Report:
    def __init__(self):
        self.cases = []

    def figures(self, case, values, broken):
        """One FIGURES line: the case, its values, and whether every expectation held."""
        parts = ["FIGURES", case]
        for key, value in values.items():
            if isinstance(value, bool):
                value = "yes" if value else "no"
            elif isinstance(value, float):
                value = "%.3g" % value if abs(value) < 100 else "%.0f" % value
            elif value is None:
                value = "never"
            parts.append("%s=%s" % (key, value))
        parts.append("result=" + ("FAIL" if broken else "pass"))
        if broken:
            parts.append("broken=" + ",".join(broken))
        print(" ".join(parts), flush=True)
        self.cases.append((case, not broken))

    def skipped(self, case, reason):
        print("FIGURES %s skipped=yes reason=%s" % (case, reason.replace(" ", "_")), flush=True)


def expect(broken, name, condition):
    if not condition:
        broken.append(name)


def drift_values(prefix, drift):
    return {prefix + "fd_drift": drift["fds"], prefix + "task_drift": drift["tasks"],
            prefix + "engine_thread_drift": drift["threads"]}


def expect_no_drift(broken, prefix, drift):
    for key in ("fds", "tasks", "threads", "sessions", "pending"):
        expect(broken, prefix + key + "_back", drift[key] == 0)


# --- Cases --------------------------------------------------------------------------------------


def case_bulk(config, report):
    """Both directions at once through one session, byte-exact, on both relay paths."""
    total = config.bulk_bytes
    for path in ("splice", "copy"):
        server = subprocess.Popen([os.path.join(config.bin_dir, "zavrin_stress_bulk"), "serve",
                                   str(total)], stdout=subprocess.PIPE, text=True)
        driver = None
        try:
            port = json.loads(server.stdout.readline())["port"]
            driver = Driver(config.bin_dir,
                            ["bulk,proto=tcp,listen=127.0.0.1:0,remote=127.0.0.1:%d" % port],
                            relay=path)
            idle_pipes = driver.pipes()
            client = subprocess.Popen([os.path.join(config.bin_dir, "zavrin_stress_bulk"),
                                       "connect", LOOPBACK, str(driver.ports["bulk"]),
                                       str(total)], stdout=subprocess.PIPE, text=True)
            # The session's pipes while it runs tell which path carries it.
            pipes = 0
            for _ in range(20):
                time.sleep(0.05)
                pipes = max(pipes, driver.pipes() - idle_pipes)
            client_out, _ = client.communicate(timeout=max(120, total / 50e6))
            server_out, _ = server.communicate(timeout=30)
            client_result = json.loads(client_out)
            server_result = json.loads(server_out)
            wait_for(lambda: driver.op("bulk")["sessions"] == 0, 5)
            counters = driver.op("bulk")
            broken = []
            exact = client_result["exact"] and server_result["exact"]
            expect(broken, "exact", exact)
            expect(broken, "engine_bytes_up", counters["up"] == total)
            expect(broken, "engine_bytes_down", counters["down"] == total)
            expect(broken, "path", (pipes > 0) == (path == "splice"))
            seconds = max(client_result["seconds"], server_result["seconds"])
            report.figures("bulk", {
                "path": path, "bytes_up": server_result["received"],
                "bytes_down": client_result["received"], "exact": exact,
                "first_mismatch_up": server_result["first_mismatch"],
                "first_mismatch_down": client_result["first_mismatch"],
                "engine_up": int(counters["up"]), "engine_down": int(counters["down"]),
                "session_pipes": pipes, "seconds": seconds,
                "gbit_per_s_each_way": round(total * 8 / seconds / 1e9, 2)}, broken)
        finally:
            if driver:
                driver.quit()
            if server.poll() is None:
                server.kill()


def case_churn(config, report):
    """Many filter refusals and many short sessions: nothing may drift, every event is logged."""
    count = config.churn_count
    workers = 8
    work = tempfile.mkdtemp(prefix="zavrin-stress-")
    log_path = os.path.join(work, "events.log")
    echo = TcpServer()
    # The filtered operation forwards to a port of its own so its log lines are told apart.
    refusal_sink = TcpServer()
    driver = Driver(config.bin_dir, [
        "filtered,proto=tcp,listen=127.0.0.1:0,remote=127.0.0.1:%d,allow=127.0.0.1-127.0.0.1"
        % refusal_sink.port,
        "short,proto=tcp,listen=127.0.0.1:0,remote=127.0.0.1:%d" % echo.port,
    ], log_path=log_path, flush_seconds=1)
    try:
        baseline = driver.sample()

        # Connectors from 127.0.2.x are outside the allow list.
        began = now()
        refused = in_parallel(count, workers, lambda i: refused_once(
            driver.ports["filtered"], "127.0.2.%d" % (1 + i % 200)))
        refusal_seconds = now() - began
        refusal_drift = settle(driver, baseline, PARK_SECONDS + 5)

        payload = b"zavrin-stress-16"
        began = now()
        echoed = in_parallel(count, workers, lambda i: echo_once(
            driver.ports["short"], payload, "127.0.3.%d" % (1 + i % 200))[1])
        short_seconds = now() - began
        wait_for(lambda: driver.op("short")["sessions"] == 0, 10)
        short_drift = settle(driver, baseline, PARK_SECONDS + 5)

        lines, cut, twice = wait_for_log(driver, [log_path], count * 3, 15)
        bad_ip = sum(1 for m in lines if m.group("event") == BAD_IP
                     and int(m.group("rport")) == refusal_sink.port)
        accepted = sum(1 for m in lines if m.group("event") == ACCEPTED
                       and int(m.group("rport")) == echo.port)
        ended = sum(1 for m in lines if m.group("event") == ENDED
                    and int(m.group("rport")) == echo.port)

        broken = []
        expect(broken, "refused", sum(refused) == count)
        expect(broken, "logged", bad_ip == count)
        expect(broken, "cut_lines", cut == 0)
        expect_no_drift(broken, "", refusal_drift)
        report.figures("refusals", dict(count=count, refused=sum(refused), logged=bad_ip,
                                        per_second=round(count / refusal_seconds),
                                        **drift_values("", refusal_drift),
                                        settle_seconds=refusal_drift["seconds"]), broken)
        broken = []
        expect(broken, "echoed", sum(echoed) == count)
        expect(broken, "accepted_logged", accepted == count)
        expect(broken, "ended_logged", ended == count)
        expect(broken, "lines_twice", twice == 0)
        expect_no_drift(broken, "", short_drift)
        report.figures("short_sessions", dict(count=count, echoed=sum(echoed),
                                              accepted_logged=accepted, ended_logged=ended,
                                              per_second=round(count / short_seconds),
                                              **drift_values("", short_drift),
                                              settle_seconds=short_drift["seconds"]), broken)
    finally:
        driver.quit()
        echo.close()
        refusal_sink.close()
        shutil.rmtree(work, ignore_errors=True)


def case_dead_peer(config, report):
    """A peer resets while the other side reads nothing: the session must still end, at once,
    and give back its slot, threads and descriptors."""
    for variant in ("connector_reset", "remote_reset"):
        held = 3
        remote = TcpServer(policy=lambda index: "hold" if index < held else "echo")
        driver = Driver(config.bin_dir, [
            "dead,proto=tcp,listen=127.0.0.1:0,remote=127.0.0.1:%d,max=%d" % (remote.port, held)])
        port = driver.ports["dead"]
        connectors = []
        try:
            baseline = driver.sample()
            connect_into(connectors, port, held)
            ready = wait_for(lambda: len(remote.held) == held
                             and driver.op("dead")["sessions"] == held, 5)
            if ready is None:
                raise RuntimeError("the %d sessions did not come up" % held)

            if variant == "connector_reset":
                # The remote host never reads: the connector fills every buffer on the way,
                # then resets.
                stuffed = sum(flood(connection) for connection in connectors)
                resetting, silent = connectors, remote.held
            else:
                stuffed = sum(flood(connection) for connection in remote.held)
                resetting, silent = remote.held, connectors
            began = now()
            for connection in resetting:
                reset(connection)
            if variant == "connector_reset":
                connectors = []
            else:
                remote.held = []

            ended_at = None
            fourth_at = None
            while now() - began < 2.0 and fourth_at is None:
                if ended_at is None and driver.op("dead")["sessions"] == 0:
                    ended_at = now() - began
                _, ok = echo_once(port, b"ping", timeout=0.3)
                if ok:
                    fourth_at = now() - began
                else:
                    time.sleep(0.05)
            if ended_at is None:
                waited = wait_for(lambda: driver.op("dead")["sessions"] == 0,
                                  5.0 - (now() - began))
                if waited is not None:
                    ended_at = now() - began
            # The silent side still holds its sockets: whatever is freed now was freed because
            # of the reset alone.
            drift = settle(driver, baseline, PARK_SECONDS + 3 if ended_at is not None else 2)

            broken = []
            expect(broken, "ended", ended_at is not None)
            expect(broken, "ended_within_1.5s", ended_at is not None and ended_at <= 1.5)
            expect(broken, "fourth_admitted_within_2s", fourth_at is not None)
            expect_no_drift(broken, "", drift)
            report.figures("dead_peer", dict(
                variant=variant, sessions=held, max_sessions=held, stuffed_bytes=stuffed,
                ended=ended_at is not None, end_seconds=ended_at,
                fourth_admitted=fourth_at is not None, fourth_admitted_seconds=fourth_at,
                live_sessions_after=drift["sessions"], **drift_values("", drift)), broken)
            for connection in silent:
                connection.close()
        finally:
            for connection in connectors:
                connection.close()
            remote.close()
            driver.quit()


def case_quiet_peer(config, report):
    """Sessions whose peers have gone quiet: a side has closed (its end of data reached the
    forwarder, in the stalled variants behind bytes that wait there toward a remote host that
    never reads) and nothing is acknowledged any more. They must end once the silence limit
    (shortened here) is over, not before, and give back their slots, threads and descriptors,
    on both relay paths. (A connector whose end of data is stuck in its own system behind bytes
    nobody takes cannot be told from a live one that waits to send; the forwarder keeps it.)"""
    held = 3
    quiet_ms = 2000
    for relay in ("splice", "copy"):
        for variant in ("stalled_then_closed", "stalled_then_half_closed", "request_then_silence"):
            stalls = variant != "request_then_silence"
            remote = TcpServer(policy=lambda index: ("hold" if stalls else "drain")
                               if index < held else "echo", small_window=stalls)
            driver = Driver(config.bin_dir, [
                "quiet,proto=tcp,listen=127.0.0.1:0,remote=127.0.0.1:%d,max=%d,tcp-quiet=%d"
                % (remote.port, held, quiet_ms)], relay=relay)
            port = driver.ports["quiet"]
            connectors = []
            try:
                baseline = driver.sample()
                connect_into(connectors, port, held)
                ready = wait_for(lambda: remote.accepted >= held
                                 and driver.op("quiet")["sessions"] == held, 5)
                if ready is None:
                    raise RuntimeError("the %d sessions did not come up" % held)
                stuffed = 0
                for connection in connectors:
                    if stalls:
                        # More than the remote host's window, little enough for the forwarder.
                        stuffed += flood(connection, limit=64 << 10)
                    else:
                        connection.sendall(b"q" * 1024)
                    if variant == "stalled_then_closed":
                        connection.close()
                    else:
                        connection.shutdown(socket.SHUT_WR)
                if variant == "stalled_then_closed":
                    connectors = []
                if not stalls and wait_for(lambda: len(remote.held) == held, 5) is None:
                    raise RuntimeError("the remote host did not get every request and its end")
                began = now()
                fourth_refused = refused_once(port, None, timeout=2.0)
                ended_at = wait_for(lambda: driver.op("quiet")["sessions"] == 0,
                                    quiet_ms * 1.25 / 1000 + 5, step=0.05)
                fourth_ok = echo_once(port, b"ping", timeout=2.0)[1]
                for connection in connectors + remote.held:
                    connection.close()
                connectors, remote.held = [], []
                drift = settle(driver, baseline, PARK_SECONDS + 3)

                broken = []
                expect(broken, "fourth_refused_while_quiet", fourth_refused)
                expect(broken, "ended", ended_at is not None)
                expect(broken, "not_before_half_the_limit",
                       ended_at is not None and ended_at >= quiet_ms / 2000)
                expect(broken, "within_the_limit_and_a_quarter_plus_1s",
                       ended_at is not None and ended_at <= quiet_ms * 1.25 / 1000 + 1)
                expect(broken, "fourth_admitted_after", fourth_ok)
                expect_no_drift(broken, "", drift)
                report.figures("quiet_peer", dict(
                    variant=variant, path=relay, sessions=held, max_sessions=held,
                    quiet_limit_seconds=quiet_ms / 1000, stuffed_bytes=stuffed,
                    request_bytes_read=remote.drained, fourth_refused_while_quiet=fourth_refused,
                    ended=ended_at is not None, end_seconds=ended_at,
                    fourth_admitted_after=fourth_ok, live_sessions_after=drift["sessions"],
                    **drift_values("", drift)), broken)
            finally:
                for connection in connectors:
                    connection.close()
                remote.close()
                driver.quit()


class RemoteHalfCloser:
    """A remote host that sends its whole answer, closes its sending side, and then still reads
    what the connector sends until the connector's end of data."""

    def __init__(self, answer):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind((LOOPBACK, 0))
        self.listener.listen(4)
        self.listener.settimeout(15)
        self.port = self.listener.getsockname()[1]
        self.answer = answer
        self.received = b""
        self.eof = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        connection.settimeout(15)
        chunks = []
        try:
            connection.sendall(self.answer)
            connection.shutdown(socket.SHUT_WR)
            while True:
                data = connection.recv(262144)
                if not data:
                    self.eof = True
                    break
                chunks.append(data)
        except OSError:
            pass
        finally:
            self.received = b"".join(chunks)
            connection.close()


def read_to_end(connection, limit):
    chunks = []
    got = 0
    eof = False
    try:
        while got <= limit:
            data = connection.recv(262144)
            if not data:
                eof = True
                break
            chunks.append(data)
            got += len(data)
    except OSError:
        pass
    return b"".join(chunks), eof


def case_half_close(config, report):
    """One side ends its data; the other direction must still carry its whole answer."""
    size = 4 << 20
    request = pattern(size, 1)
    answer = pattern(size, 2)
    echo = TcpServer()
    closer = RemoteHalfCloser(answer)
    driver = Driver(config.bin_dir, [
        "echo,proto=tcp,listen=127.0.0.1:0,remote=127.0.0.1:%d" % echo.port,
        "closer,proto=tcp,listen=127.0.0.1:0,remote=127.0.0.1:%d" % closer.port])
    try:
        # The connector ends its data first and waits for the whole echo.
        connection = client_socket(timeout=10)
        connection.connect((LOOPBACK, driver.ports["echo"]))
        sender = threading.Thread(target=lambda: (connection.sendall(request),
                                                  connection.shutdown(socket.SHUT_WR)),
                                  daemon=True)
        sender.start()
        echoed, eof = read_to_end(connection, size)
        sender.join(10)
        connection.close()
        broken = []
        expect(broken, "whole_echo", echoed == request)
        expect(broken, "eof", eof)
        report.figures("half_close", {"variant": "connector_half_closes", "sent": size,
                                      "echoed": len(echoed), "exact": echoed == request,
                                      "eof": eof}, broken)

        # The remote host ends its data first and waits for the connector's answer.
        connection = client_socket(timeout=10)
        connection.connect((LOOPBACK, driver.ports["closer"]))
        got, eof = read_to_end(connection, size)
        reply_sent = 0
        try:
            connection.sendall(request)
            reply_sent = size
            connection.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        closer.thread.join(15)
        connection.close()
        broken = []
        expect(broken, "whole_answer", got == answer)
        expect(broken, "answer_eof", eof)
        expect(broken, "whole_reply", closer.received == request)
        expect(broken, "reply_eof", closer.eof)
        report.figures("half_close", {"variant": "remote_half_closes", "answer": size,
                                      "answer_received": len(got), "answer_eof": eof,
                                      "reply_sent": reply_sent,
                                      "reply_received": len(closer.received),
                                      "reply_exact": closer.received == request,
                                      "reply_eof": closer.eof}, broken)
    finally:
        driver.quit()
        echo.close()


def fill_accept_queue(port, limit=16):
    """Connects straight to a slow server until its accept queue is full, so that the next
    handshakes wait for the server, as they do at a busy remote host."""
    fillers = []
    for _ in range(limit):
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        filler.setblocking(False)
        filler.connect_ex((LOOPBACK, port))
        fillers.append(filler)
        _, writable, _ = select.select([], [filler], [], 0.1)
        if not writable:
            break
    return fillers


def burst(port, count, deadline):
    """`count` connectors at once, each sending two bytes: "admitted" when they come back,
    "refused" when the forwarder closes without them, "pending" when the time ran out."""
    sockets = []
    for _ in range(count):
        connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        connection.setblocking(False)
        connection.connect_ex((LOOPBACK, port))
        sockets.append(connection)
    outcomes = ["pending"] * count
    received = [b""] * count
    unsent = set(range(count))
    selector = selectors.DefaultSelector()
    for index, connection in enumerate(sockets):
        selector.register(connection, selectors.EVENT_READ | selectors.EVENT_WRITE, index)
    while selector.get_map() and now() < deadline:
        for key, mask in selector.select(0.05):
            index = key.data
            connection = sockets[index]
            if mask & selectors.EVENT_WRITE and index in unsent:
                try:
                    connection.send(b"hi")
                except OSError:
                    outcomes[index] = "refused"
                    selector.unregister(connection)
                    continue
                unsent.discard(index)
                selector.modify(connection, selectors.EVENT_READ, index)
                continue
            if not mask & selectors.EVENT_READ:
                continue
            try:
                data = connection.recv(2)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                data = b""
            if not data:
                outcomes[index] = "refused"
                selector.unregister(connection)
                continue
            received[index] += data
            if received[index] == b"hi":
                outcomes[index] = "admitted"
                selector.unregister(connection)
    selector.close()
    return sockets, outcomes


class RemoteSideSampler:
    """The most connections toward `port` that are connecting or established at once, seen in
    the kernel's table: what the forwarder holds open toward the remote host, however it counts
    them itself. Connections from the ports in `exclude` are not the forwarder's."""

    def __init__(self, port, exclude):
        self.port = port
        self.exclude = exclude
        self.peak = 0
        self.stop_flag = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def count(self):
        wanted = ":%04X" % self.port
        total = 0
        with open("/proc/net/tcp") as table:
            next(table)
            for line in table:
                fields = line.split()
                local, remote, state = fields[1], fields[2], fields[3]
                # 01 established, 02 connecting
                if remote.endswith(wanted) and state in ("01", "02"):
                    if int(local.rsplit(":", 1)[1], 16) not in self.exclude:
                        total += 1
        return total

    def _run(self):
        while not self.stop_flag:
            self.peak = max(self.peak, self.count())
            time.sleep(0.01)

    def stop(self):
        self.stop_flag = True
        self.thread.join(5)
        return self.peak


def case_session_cap(config, report):
    """A burst of connectors against a slow remote host: sessions and setups together must stay
    within the session limit, the rest refused and logged as such."""
    max_sessions = 5
    connectors = 50
    work = tempfile.mkdtemp(prefix="zavrin-stress-")
    log_path = os.path.join(work, "events.log")
    slow = TcpServer(pace=0.2, backlog=1)
    driver = Driver(config.bin_dir, [
        "cap,proto=tcp,listen=127.0.0.1:0,remote=127.0.0.1:%d,max=%d" % (slow.port,
                                                                       max_sessions)],
        log_path=log_path, flush_seconds=1)
    sockets = []
    fillers = []
    try:
        fillers = fill_accept_queue(slow.port)
        sampler = RemoteSideSampler(slow.port, {f.getsockname()[1] for f in fillers})
        began = now()
        sockets, outcomes = burst(driver.ports["cap"], connectors, began + 25)
        seconds = now() - began
        remote_side_peak = sampler.stop()
        status = driver.status()
        peak, peak_sessions, peak_setups = (status["peak"], status["peak_sessions"],
                                            status["peak_setups"])
        for connection in sockets + fillers:
            connection.close()
        slow.pace = 0.0
        wait_for(lambda: driver.status()["pending"] == 0 and driver.op("cap")["sessions"] == 0,
                 40, step=0.2)
        lines, cut, _ = wait_for_log(driver, [log_path],
                                     outcomes.count("refused") + 2 * outcomes.count("admitted"),
                                     5)
        refused_logged = count_events(lines, TOO_MANY_SESSIONS)
        admitted = outcomes.count("admitted")
        refused = outcomes.count("refused")
        broken = []
        expect(broken, "remote_side_within_limit", remote_side_peak <= max_sessions)
        expect(broken, "admitted_within_limit", admitted <= max_sessions)
        expect(broken, "every_connector_answered", admitted + refused == connectors)
        expect(broken, "refusals_logged", refused_logged == refused)
        report.figures("session_cap", {
            "max_sessions": max_sessions, "connectors": connectors,
            "remote_queue_fillers": len(fillers),
            "remote_side_peak": remote_side_peak,
            "peak_sessions_plus_setups": peak, "peak_sessions": peak_sessions,
            "peak_setups": peak_setups, "remote_peak_open": slow.peak_open,
            "admitted": admitted, "refused": refused, "refused_logged": refused_logged,
            "unanswered": connectors - admitted - refused, "seconds": seconds}, broken)
    finally:
        for connection in sockets + fillers:
            connection.close()
        driver.quit()
        slow.close()
        shutil.rmtree(work, ignore_errors=True)


class SessionTraffic:
    """Short echoed sessions one after another on a thread, about `rate` a second, remembering
    each connector address so that its two log lines can be looked for."""

    def __init__(self, port, rate):
        self.port = port
        self.pause = 1.0 / rate
        self.done = []
        self.failed = 0
        self.stop_flag = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        index = 0
        while not self.stop_flag:
            local, ok = echo_once(self.port, b"log-me", "127.0.4.%d" % (1 + index % 200))
            index += 1
            if ok:
                self.done.append(local)
            else:
                self.failed += 1
            time.sleep(self.pause)

    def stop(self):
        self.stop_flag = True
        self.thread.join(10)


def log_fault_run(config, report, variant):
    flush = 1
    work = tempfile.mkdtemp(prefix="zavrin-stress-")
    echo = TcpServer()
    if variant == "folder_removed":
        folder = os.path.join(work, "logs")
        os.mkdir(folder)
        wrapper = ()
    else:
        folder = os.path.join(work, "tiny-fs")
        os.mkdir(folder)
        # A private mount namespace keeps the tiny file system away from everybody else; it
        # goes with the driver.
        wrapper = ("unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                   'mount -t tmpfs -o size=1m zavrin-stress "$0" && exec "$@"', folder)
    log_path = os.path.join(folder, "events.log")
    driver = Driver(config.bin_dir,
                    ["logged,proto=tcp,listen=127.0.0.1:0,remote=127.0.0.1:%d" % echo.port],
                    log_path=log_path, flush_seconds=flush, wrapper=wrapper)
    traffic = None
    try:
        traffic = SessionTraffic(driver.ports["logged"], rate=100)
        time.sleep(2.5 * flush)
        if variant == "folder_removed":
            # Moved away rather than deleted, so the lines written before stay countable.
            gone = folder + ".gone"
            os.rename(folder, gone)
            paths = [os.path.join(gone, "events.log"), log_path]
        else:
            paths = [driver.root(log_path)]
            filler = driver.root(os.path.join(folder, "filler"))
            with open(filler, "wb", buffering=0) as fill:
                try:
                    while fill.write(b"\0" * 4096):
                        pass
                except OSError as error:
                    if error.errno != errno.ENOSPC:
                        raise
        time.sleep(3 * flush)
        if variant == "folder_removed":
            os.mkdir(folder)
        else:
            os.unlink(filler)
        time.sleep(3 * flush)
        traffic.stop()
        wait_for(lambda: driver.op("logged")["sessions"] == 0, 10)
        expected_lines = set()
        for address, port in traffic.done:
            expected_lines.add((ACCEPTED, address, port))
            expected_lines.add((ENDED, address, port))
        lines, cut, twice = wait_for_log(driver, paths, len(expected_lines), 6)
        position = {}
        for index, match in enumerate(lines):
            key = (match.group("event"), match.group("cip").decode(), int(match.group("cport")))
            position.setdefault(key, index)
        missing = len(expected_lines - position.keys())
        out_of_order = sum(
            1 for address, port in traffic.done
            if (ACCEPTED, address, port) in position and (ENDED, address, port) in position
            and position[(ACCEPTED, address, port)] > position[(ENDED, address, port)])
        broken = []
        expect(broken, "every_line", missing == 0)
        expect(broken, "no_line_twice", twice == 0)
        expect(broken, "no_cut_line", cut == 0)
        expect(broken, "in_order", out_of_order == 0)
        expect(broken, "traffic_unharmed", traffic.failed == 0)
        report.figures("log_faults", {
            "variant": variant, "flush_seconds": flush, "fault_seconds": 3 * flush,
            "sessions": len(traffic.done), "lines_expected": len(expected_lines),
            "lines_in_file": len(lines), "missing": missing, "twice": twice, "cut": cut,
            "out_of_order": out_of_order, "failed_sessions": traffic.failed}, broken)
    finally:
        if traffic:
            traffic.stop()
        driver.quit()
        echo.close()
        shutil.rmtree(work, ignore_errors=True)


def can_mount_privately():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    folder = tempfile.mkdtemp(prefix="zavrin-stress-")
    try:
        return subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
             'mount -t tmpfs -o size=64k zavrin-stress "$0"', folder],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10).returncode == 0
    finally:
        os.rmdir(folder)


def case_log_faults(config, report):
    """The log folder disappears for three flush periods, and the log's file system runs full:
    every line still lands once, whole and in order."""
    log_fault_run(config, report, "folder_removed")
    if can_mount_privately():
        log_fault_run(config, report, "full_file_system")
    else:
        report.skipped("log_faults", "full file system needs root and unshare for a private tmpfs")


class SoakLoad:
    """Mixed traffic on threads: long TCP sessions in ping-pong, short TCP sessions, long UDP
    conversations and short UDP sessions that end by the inactivity timeout."""

    def __init__(self, tcp_port, udp_port):
        self.tcp_port = tcp_port
        self.udp_port = udp_port
        self.stop_flag = False
        self.errors = collections.Counter()
        self.tcp_short = 0
        self.udp_short = 0
        self.udp_sent = 0
        self.udp_received = 0
        self.exchanges = 0
        self.lock = threading.Lock()
        self.threads = ([threading.Thread(target=self._long_tcp, args=(i,), daemon=True)
                         for i in range(8)]
                        + [threading.Thread(target=self._short_tcp, args=(i,), daemon=True)
                           for i in range(2)]
                        + [threading.Thread(target=self._long_udp, args=(i,), daemon=True)
                           for i in range(4)]
                        + [threading.Thread(target=self._short_udp, daemon=True)])
        for thread in self.threads:
            thread.start()

    def _error(self, kind):
        with self.lock:
            self.errors[kind] += 1

    def _long_tcp(self, index):
        message = pattern(4096 + index * 512, index)
        try:
            connection = client_socket(timeout=10)
            connection.connect((LOOPBACK, self.tcp_port))
            while not self.stop_flag:
                connection.sendall(message)
                if recv_exactly(connection, len(message)) != message:
                    self._error("tcp_long_mismatch")
                    return
                with self.lock:
                    self.exchanges += 1
                time.sleep(0.02)
            connection.close()
        except OSError:
            self._error("tcp_long_failed")

    def _short_tcp(self, index):
        count = 0
        while not self.stop_flag:
            size = 1 + (count * 7919) % 65536
            _, ok = echo_once(self.tcp_port, pattern(size, count),
                              "127.0.5.%d" % (1 + (count * 2 + index) % 200))
            count += 1
            if ok:
                with self.lock:
                    self.tcp_short += 1
            else:
                self._error("tcp_short_failed")
            time.sleep(0.02)

    def _udp_round(self, sender, message):
        """Sends one datagram and counts its echo: True echoed, False another answer, None none
        within the socket's timeout."""
        sender.send(message)
        with self.lock:
            self.udp_sent += 1
        try:
            echoed = sender.recv(65536) == message
        except socket.timeout:
            return None
        if echoed:
            with self.lock:
                self.udp_received += 1
        return echoed

    def _long_udp(self, index):
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.settimeout(1.0)
        sender.connect((LOOPBACK, self.udp_port))
        message = pattern(512 + index, index)
        while not self.stop_flag:
            if self._udp_round(sender, message) is False:
                self._error("udp_mismatch")
            time.sleep(0.01)
        sender.close()

    def _short_udp(self):
        while not self.stop_flag:
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sender.settimeout(1.0)
            sender.connect((LOOPBACK, self.udp_port))
            for round_ in range(3):
                self._udp_round(sender, b"short-udp-%d" % round_)
            sender.close()
            with self.lock:
                self.udp_short += 1
            time.sleep(0.1)

    def stop(self):
        self.stop_flag = True
        for thread in self.threads:
            thread.join(15)


def case_soak(config, report):
    """Minutes of mixed traffic: memory and descriptors of the driver must not creep."""
    seconds = config.soak_seconds
    tcp_echo = TcpServer()
    udp_echo = UdpEchoServer()
    udp_timeout_ms = 1000
    driver = Driver(config.bin_dir, [
        "tcp,proto=tcp,listen=127.0.0.1:0,remote=127.0.0.1:%d" % tcp_echo.port,
        "udp,proto=udp,listen=127.0.0.1:0,remote=127.0.0.1:%d,udp-timeout=%d"
        % (udp_echo.port, udp_timeout_ms)])
    load = None
    try:
        baseline = driver.sample()
        start = {"rss": driver.rss_kib(), "fds": driver.descriptors(), "tasks": driver.tasks()}
        samples = []
        load = SoakLoad(driver.ports["tcp"], driver.ports["udp"])
        began = now()
        step = min(5.0, max(1.0, seconds / 30))
        while now() - began < seconds:
            time.sleep(min(step, max(0.0, seconds - (now() - began))))
            samples.append({"t": now() - began, "rss": driver.rss_kib(),
                            "fds": driver.descriptors(), "tasks": driver.tasks()})
        load.stop()
        wait_for(lambda: driver.status()["sessions"] == 0, udp_timeout_ms / 1000 + 10, 0.1)
        drift = settle(driver, baseline, PARK_SECONDS + 5)
        end = {"rss": driver.rss_kib(), "fds": driver.descriptors(), "tasks": driver.tasks()}
        # Memory after the first quarter is the warm level; a leak keeps growing past it.
        warm = next((s["rss"] for s in samples if s["t"] >= seconds / 4), samples[0]["rss"])
        last_loaded = samples[-1]["rss"]
        totals = driver.status()["ops"]
        broken = []
        expect(broken, "no_traffic_errors", not load.errors)
        expect(broken, "rss_flat_under_load", last_loaded <= warm * 1.25 + 8192)
        expect_no_drift(broken, "", drift)
        report.figures("soak", {
            "seconds": seconds, "tcp_long_sessions": 8, "tcp_long_exchanges": load.exchanges,
            "tcp_short_sessions": load.tcp_short, "udp_short_sessions": load.udp_short,
            "udp_sent": load.udp_sent, "udp_echoed": load.udp_received,
            "tcp_total_sessions": totals["tcp"]["total"], "udp_total_sessions":
            totals["udp"]["total"], "errors": sum(load.errors.values()),
            "error_kinds": "+".join(sorted(load.errors)) or "none",
            "rss_kib_start": start["rss"], "rss_kib_warm": warm,
            "rss_kib_max": max(s["rss"] for s in samples), "rss_kib_loaded_end": last_loaded,
            "rss_kib_end": end["rss"],
            "fds_start": start["fds"], "fds_max": max(s["fds"] for s in samples),
            "fds_end": end["fds"], "tasks_start": start["tasks"],
            "tasks_max": max(s["tasks"] for s in samples), "tasks_end": end["tasks"],
            **drift_values("", drift)}, broken)
    finally:
        if load:
            load.stop()
        driver.quit()
        tcp_echo.close()
        udp_echo.close()


CASES = collections.OrderedDict([
    ("bulk", case_bulk),
    ("churn", case_churn),
    ("dead_peer", case_dead_peer),
    ("half_close", case_half_close),
    ("quiet_peer", case_quiet_peer),
    ("session_cap", case_session_cap),
    ("log_faults", case_log_faults),
    ("soak", case_soak),
])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--only", default="",
                        help="comma-separated cases: " + ",".join(CASES))
    parser.add_argument("--soak-seconds", type=float, default=300)
    parser.add_argument("--quick", action="store_true",
                        help="smaller counts and sizes and a 20 s soak")
    config = parser.parse_args()
    config.bulk_bytes = 2 << 30
    config.churn_count = 10000
    if config.quick:
        config.bulk_bytes = 256 << 20
        config.churn_count = 1000
        if "--soak-seconds" not in sys.argv:
            config.soak_seconds = 20
    selected = [name for name in config.only.split(",") if name] or list(CASES)
    unknown = [name for name in selected if name not in CASES]
    if unknown:
        parser.error("unknown case: " + ",".join(unknown))

    report = Report()
    began = now()
    for name in selected:
        case_began = now()
        try:
            CASES[name](config, report)
        except Exception as error:  # one broken case must not hide the others
            print("FIGURES %s result=FAIL broken=harness error=%s" % (
                name, str(error).replace(" ", "_")), flush=True)
            report.cases.append((name, False))
        if PROBLEMS:
            for problem in PROBLEMS:
                print("# %s: %s" % (name, problem), flush=True)
            print("FIGURES %s_driver problems=%d result=FAIL broken=driver" % (
                name, len(PROBLEMS)), flush=True)
            report.cases.append((name, False))
            PROBLEMS.clear()
        print("# %s took %.1f s" % (name, now() - case_began), flush=True)
    failed = [case for case, ok in report.cases if not ok]
    print("SUMMARY figures=%d passed=%d failed=%d%s seconds=%.0f" % (
        len(report.cases), len(report.cases) - len(failed), len(failed),
        (" failing=" + ",".join(sorted(set(failed)))) if failed else "", now() - began),
        flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
