"""Load: 200 requests from 16 clients at once, each with a program of its
own. Every answer must be the right one, none may be lost (each has its
access-log line), and the server's memory must stay flat: after a warm-up
that starts every thread, the 200 requests add little to it.

    python3 load_test.py VOZAZ_SERVE TOOLS_PATH
"""
import concurrent.futures
import time
import unittest

import serve_harness as h

BINARY, TOOLS = h.command_line()
CLIENTS = 16
REQUESTS = 200
WARM_UP = CLIENTS
# Growth allowed over the 200 requests. The address sanitizer keeps freed
# memory aside for a while (its quarantine, made small below) and grows its
# own tables, so its build is allowed more.
GROWTH_KB = 64 << 10 if h.SANITIZED else 8 << 10


def program(i):
    """A program of its own for request i, and what it must print and return."""
    source = ("#include <stdio.h>\n"
              f"int square(int n) {{ return n * n; }}\n"
              f"int main(void) {{ printf(\"request %d: %d\\n\", {i}, square({i})); return {i % 100}; }}\n")
    return source, f"request {i}: {i * i}\n", i % 100


def one_request(server, i):
    """Checks the answer to request i; a compile with listings every eighth time, else a run."""
    source, out, status = program(i)
    if i % 8 == 7:
        code, a = server.post("/api/compile", {"source": source, "listing": True})
        ok = code == 200 and a["status"] == "ok" and "\nsquare:\n" in a["listing"] and "<square>:" in a["disassembly"]
    else:
        code, a = server.post("/api/run", {"source": source, "target": "vm"})
        ok = code == 200 and a["status"] == "ok" and (a["run"]["stdout"], a["run"]["exit_status"]) == (out, status)
    return i, ok, code


def load(server, first, count):
    """count requests numbered from first, CLIENTS at a time; the failures."""
    with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
        results = list(pool.map(lambda i: one_request(server, i), range(first, first + count)))
    return [(i, code) for i, ok, code in results if not ok]


class Load(unittest.TestCase):
    def test_every_answer_right_none_lost_memory_flat(self):
        # The sanitizer's quarantine of freed memory made small, or it would be the growth measured.
        env = {"ASAN_OPTIONS": h.MANY_REQUESTS["ASAN_OPTIONS"] + ":quarantine_size_mb=4"} if h.SANITIZED else {}
        with h.Server(BINARY, TOOLS, "--jobs", "4", "--queue", str(CLIENTS), env=env) as server:
            self.assertEqual(load(server, 0, WARM_UP), [])
            before = server.rss_kb()
            t0 = time.monotonic()
            self.assertEqual(load(server, WARM_UP, REQUESTS), [])
            seconds = time.monotonic() - t0
            after = server.rss_kb()
            api_lines = lambda: sum(" /api/" in line for line in server.log)
            h.wait_until(lambda: api_lines() >= WARM_UP + REQUESTS, seconds=10, what="an access-log line per request")
            self.assertEqual(api_lines(), WARM_UP + REQUESTS)
            self.assertEqual(server.job_dirs(), [])
            print(f"{REQUESTS} requests from {CLIENTS} clients in {seconds:.1f} s; "
                  f"memory {before} kB before them, {after} kB after")
            self.assertLess(after - before, GROWTH_KB)


if __name__ == "__main__":
    unittest.main(verbosity=2)
