"""A vozaz-serve of the test's own, on a free loopback port, and requests to it.

Every test script is run as
    python3 SCRIPT.py VOZAZ_SERVE TOOLS_PATH
where TOOLS_PATH holds the directories of the vozaz, zpxrun and zpxdump to
use (put in front of PATH for the server, which looks there when they are
not beside it). The server gets a private TMPDIR, so a test can see that
every job's directory is gone afterwards.
"""
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SANITIZED = bool(os.environ.get("VOZAZ_SANITIZED"))
# For a server whose tests send many requests: in a sanitizer build the
# leak check at the end of every vozaz and zpxrun (which the rest of the
# suite makes) costs more than their work. The server passes the sanitizer's
# settings on to them, so it goes without its own check too.
MANY_REQUESTS = {"ASAN_OPTIONS": "detect_leaks=0"} if SANITIZED else {}


def command_line():
    """(vozaz-serve, tools path) from the script's arguments."""
    if len(sys.argv) < 3:
        sys.exit(f"usage: {sys.argv[0]} VOZAZ_SERVE TOOLS_PATH")
    binary, tools = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]  # what is left is unittest's
    return binary, tools


class Server:
    """vozaz-serve with the given options, started at once; stop() ends it."""

    def __init__(self, binary, tools_path, *options, env=None):
        self.tmp = tempfile.mkdtemp(prefix="serve-test-")
        environment = dict(os.environ, **(env or {}))
        environment["PATH"] = os.pathsep.join(p for p in [tools_path, environment.get("PATH", "")] if p)
        environment["TMPDIR"] = self.tmp
        self.process = subprocess.Popen([binary, "--port", "0", *options], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=environment, text=True, errors="replace")
        self.log = []
        self.errors = []
        self.port = self._wait_for_port()
        threading.Thread(target=self._drain, args=(self.process.stdout, self.log), daemon=True).start()
        threading.Thread(target=self._drain, args=(self.process.stderr, self.errors), daemon=True).start()

    def _wait_for_port(self):
        # The first lines name the targets, then the address; the server
        # asks every target of the tools before it listens.
        for line in self.process.stdout:
            match = re.match(r"vozaz-serve: listening on http://127\.0\.0\.1:(\d+)/$", line.strip())
            if match:
                return int(match.group(1))
        err = self.process.stderr.read()
        raise RuntimeError(f"vozaz-serve did not start: {err.strip()}")

    @staticmethod
    def _drain(stream, into):
        for line in stream:
            into.append(line.rstrip("\n"))

    def request(self, method, path, body=None, headers=None, timeout=120):
        """(status, body bytes, headers) of one request on a fresh connection."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            return response.status, response.read(), dict(response.getheaders())
        finally:
            conn.close()

    def post(self, path, payload, timeout=120):
        """(status, answer) of a POST of a JSON value (or of raw bytes)."""
        body = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
        status, data, _ = self.request("POST", path, body, {"Content-Type": "application/json"}, timeout)
        return status, json.loads(data)

    def get_json(self, path):
        status, data, _ = self.request("GET", path)
        return status, json.loads(data)

    def serving(self):
        """Whether the server still answers /healthz."""
        status, answer = self.get_json("/healthz")
        return status == 200 and answer["status"] == "ok"

    def rss_kb(self):
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def job_dirs(self):
        """The job directories the server has not removed."""
        return os.listdir(self.tmp)

    def stop(self):
        """Ends the server with SIGTERM; its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)
        return self.process.returncode

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        # It ends cleanly: nothing left hanging, and in a sanitizer build no leak.
        status = self.stop()
        if exc_type is None and status != 0:
            raise AssertionError(f"vozaz-serve ended with status {status} on SIGTERM: {self.errors}")


def wait_until(condition, seconds=30, what="the condition"):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")
