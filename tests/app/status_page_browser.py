#!/usr/bin/env python3
"""Drives the status page of `zavrinctl metrics --listen` in headless Chromium over WebDriver.

    status_page_browser.py --page URL --zavrinctl PATH --through PORT --language en|de
                           [--screenshot FILE] [--warm-up SECONDS]

With --warm-up, first relays traffic of a changing rate for that long, so that the picture
shows a plot with some history. Then opens the page, which must speak the program's language, waits until every figure it shows of the operations equals what
`zavrinctl status --json` says, then relays traffic through the forwarding operation on
127.0.0.1:PORT (an echo server behind it) and, without reloading the page, waits until the page
shows the new session, its totals and a plot of the rates; the figures are compared with
`status` again while the session is live. The page must log no Content-Security-Policy
violation. Lastly `promtool check metrics` reads the same listener's /metrics. Exit 0 when all
holds, 1 with the reason on standard error, 77 when Chromium, its driver or promtool is missing.
"""
import argparse
import base64
import json
import math
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

CHROMIUM = "/usr/bin/chromium"
# How long any one thing the page should come to show may take: it refreshes every 2 s.
PATIENCE = 30


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# The driver and the listener are on loopback; a proxy of the environment must not be asked.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with OPENER.open(request, timeout=60) as answer:
            return json.loads(answer.read())["value"]

    def start(self, profile):
        args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + profile, "--window-size=1280,1100"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        capabilities = {"browserName": "chrome",
                        "goog:chromeOptions": {"binary": CHROMIUM, "args": args},
                        "goog:loggingPrefs": {"browser": "ALL"}}
        value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})
        self.session = value["sessionId"]

    def run(self, script):
        return self.call("POST", f"/session/{self.session}/execute/sync",
                         {"script": script, "args": []})

    def open(self, url):
        self.call("POST", f"/session/{self.session}/url", {"url": url})

    def console(self):
        return self.call("POST", f"/session/{self.session}/se/log", {"type": "browser"})

    def screenshot(self):
        return base64.b64decode(self.call("GET", f"/session/{self.session}/screenshot"))

    def stop(self):
        if self.session:
            try:
                self.call("DELETE", f"/session/{self.session}")
            except OSError:
                pass


# What the page shows, read from its elements as a person reads them.
READ_PAGE = """
const cells = row => Object.fromEntries([...row.cells].map(c => [c.dataset.key, c.textContent]));
const rows = selector => [...document.querySelectorAll(selector + ' tbody tr')].map(cells);
const plot = document.querySelector('#plot polyline');
return {
  language: document.documentElement.lang,
  title: document.getElementById('title').textContent,
  threads: document.getElementById('threads').textContent,
  sessions: document.getElementById('sessions').textContent,
  operations: rows('#operations'),
  refusals: rows('#refusals'),
  live: rows('#sessions-part'),
  samples: plot ? Number(plot.dataset.samples) : 0,
  problem: document.getElementById('problem').hidden ? '' :
           document.getElementById('problem').textContent,
  mark: window.zavrinTestMark || 0,
};
"""

# The page's heading in each of the program's languages.
TITLES = {"en": "Halvernstack ZAVRIN status", "de": "Halvernstack ZAVRIN Status"}

REASONS = ["badIp", "tooManySessions", "tooManyThreads", "unableToResolve",
           "unableToCreateSocket", "unableToConnect", "allocationFault"]


def expected_from_status(zavrinctl):
    """What the page should show, from `zavrinctl status --json`."""
    done = subprocess.run([zavrinctl, "status", "--json"], capture_output=True, text=True,
                          timeout=30)
    if done.returncode != 0:
        raise RuntimeError("zavrinctl status: " + done.stderr.strip())
    status = json.loads(done.stdout)
    operations = []
    refusals = []
    for o in status["operations"]:
        number = str(o["number"])
        operations.append({
            "number": number, "status": o["status"],
            "protocol": {6: "TCP", 17: "UDP"}.get(o["protocol"], str(o["protocol"])),
            "local": f'{o["localAddress"]}:{o["localPort"]}', "threads": str(o["threads"]),
            "activeSessions": str(o["activeSessions"]), "totalSessions": str(o["totalSessions"]),
            "bytesFromConnectors": o["bytesFromConnectorsText"],
            "bytesFromRemote": o["bytesFromRemoteText"]})
        refusals.append(dict({"number": number},
                             **{k: str(int(o["refusals"][k])) for k in REASONS}))
    return {"threads": str(status["threads"]), "sessions": str(status["sessions"]),
            "operations": operations, "refusals": refusals}


def shown_figures(page):
    """The page's figures that `status` also gives; the rates move by the second and are left
    out of the comparison."""
    keep = ["number", "status", "protocol", "local", "threads", "activeSessions",
            "totalSessions", "bytesFromConnectors", "bytesFromRemote"]
    return {"threads": page["threads"], "sessions": page["sessions"],
            "operations": [{k: row.get(k) for k in keep} for row in page["operations"]],
            "refusals": page["refusals"]}


def wait_until(what, check):
    deadline = time.monotonic() + PATIENCE
    last = None
    while time.monotonic() < deadline:
        ok, last = check()
        if ok:
            return last
        time.sleep(0.5)
    raise RuntimeError(f"the page never came to {what}; last seen: {json.dumps(last)}")


def page_equals_status(driver, zavrinctl):
    def check():
        before = expected_from_status(zavrinctl)
        page = driver.run(READ_PAGE)
        after = expected_from_status(zavrinctl)
        shown = shown_figures(page)
        # Compared only while the program's figures hold still around the reading.
        return before == after and shown == before, {"page": shown, "status": after}
    return wait_until("show what status shows", check)


def relay_traffic(port, size):
    """A session through the operation that stays open, with `size` bytes echoed back."""
    connection = socket.create_connection(("127.0.0.1", port), timeout=10)
    connection.sendall(b"z" * size)
    got = 0
    while got < size:
        chunk = connection.recv(65536)
        if not chunk:
            raise RuntimeError("the forwarder closed the session")
        got += len(chunk)
    return connection


def warm_up(port, seconds):
    """Traffic whose rate swells and ebbs, one exchange a second."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        start = time.monotonic()
        for second in range(seconds):
            size = int(48 * 1024 * (1.2 + math.sin(second / 6.0)))
            connection.sendall(b"w" * size)
            got = 0
            while got < size:
                chunk = connection.recv(65536)
                if not chunk:
                    raise RuntimeError("the forwarder closed the warm-up session")
                got += len(chunk)
            time.sleep(max(0.0, start + second + 1 - time.monotonic()))


def check_metrics(page_url):
    with OPENER.open(page_url.rstrip("/") + "/metrics", timeout=30) as answer:
        text = answer.read()
    done = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True,
                          timeout=60)
    if done.returncode != 0:
        raise RuntimeError("promtool check metrics: " +
                           (done.stdout + done.stderr).decode(errors="replace"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--zavrinctl", required=True)
    parser.add_argument("--through", type=int, required=True)
    parser.add_argument("--screenshot")
    parser.add_argument("--warm-up", type=int, default=0)
    parser.add_argument("--language", choices=sorted(TITLES), required=True)
    options = parser.parse_args()
    missing = [tool for tool in (CHROMIUM, "chromedriver", "promtool")
               if not shutil.which(tool)]
    if missing:
        print("SKIPPED: needs " + ", ".join(missing) +
              " (Debian packages chromium, chromium-driver, prometheus)", file=sys.stderr)
        return 77

    profile = tempfile.mkdtemp(prefix="zavrin-chromium-")
    driver_port = free_port()
    chromedriver = subprocess.Popen(["chromedriver", f"--port={driver_port}"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = WebDriver(driver_port)
    session = None
    try:
        wait_until("have a driver", lambda: (reachable(driver), None))
        if options.warm_up:
            warm_up(options.through, options.warm_up)
        driver.start(profile)
        driver.open(options.page)
        page_equals_status(driver, options.zavrinctl)
        first = driver.run(READ_PAGE)
        if first["problem"]:
            raise RuntimeError("the page says: " + first["problem"])
        if (first["language"], first["title"]) != (options.language, TITLES[options.language]):
            raise RuntimeError("the page speaks %s (%s), the program %s" %
                               (first["language"], first["title"], options.language))
        # Set in the page: still there later means the page changed without a reload.
        driver.run("window.zavrinTestMark = 1; return 0;")

        session = relay_traffic(options.through, 256 * 1024)
        connector = "127.0.0.1:%d" % session.getsockname()[1]
        local = ":%d" % options.through
        before = next(row for row in first["operations"] if row["local"].endswith(local))

        def shows_session():
            page = driver.run(READ_PAGE)
            row = next(row for row in page["operations"] if row["local"].endswith(local))
            live = [s["connector"] for s in page["live"]]
            ok = (page["mark"] == 1 and
                  int(row["totalSessions"]) == int(before["totalSessions"]) + 1 and
                  row["activeSessions"] == "1" and connector in live and page["samples"] >= 2 and
                  row["bytesFromConnectors"] != before["bytesFromConnectors"])
            return ok, page
        wait_until("show the new session and its traffic", shows_session)
        page_equals_status(driver, options.zavrinctl)

        faults = [entry for entry in driver.console()
                  if "Content Security Policy" in entry.get("message", "") or
                  (entry.get("level") == "SEVERE" and "favicon.ico" not in entry["message"])]
        if faults:
            raise RuntimeError("the page logged: " + json.dumps(faults))
        if options.screenshot:
            with open(options.screenshot, "wb") as picture:
                picture.write(driver.screenshot())
        check_metrics(options.page)
        print("the page showed the figures of status and followed the traffic")
        return 0
    except (RuntimeError, OSError, KeyError, ValueError, StopIteration) as fault:
        print("FAILED: " + str(fault), file=sys.stderr)
        return 1
    finally:
        if session:
            session.close()
        driver.stop()
        chromedriver.terminate()
        try:
            chromedriver.wait(timeout=10)
        except subprocess.TimeoutExpired:
            chromedriver.kill()
            chromedriver.wait()
        shutil.rmtree(profile, ignore_errors=True)


def reachable(driver):
    try:
        return bool(driver.call("GET", "/status").get("ready"))
    except OSError:
        return False


if __name__ == "__main__":
    sys.exit(main())
