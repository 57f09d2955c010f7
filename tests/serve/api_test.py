"""vozaz-serve's HTTP API against a server of the test's own: compile, run,
diagnostics, and every limit, each answered with a clear verdict or error
while the server goes on serving.

    python3 api_test.py VOZAZ_SERVE TOOLS_PATH
"""
import base64
import concurrent.futures
import os
import re
import unittest

import serve_harness as h

BINARY, TOOLS = h.command_line()
PROGRAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "programs")

# The main server's limits, small so that every limit is met quickly.
MAX_TIME = 6 if h.SANITIZED else 3  # each compile and run; a sanitizer build is slow
MAX_STEPS = 20_000_000
MAX_OUTPUT = 64 << 10
RUN_MEMORY = 1 << 20
OPTIONS = ["--jobs", "3", "--queue", "8", "--max-time", str(MAX_TIME), "--max-cpu", "10",
           "--max-steps", str(MAX_STEPS), "--max-output", "64K", "--max-memory", "100M",
           "--run-memory", "1M"]

HELLO = '#include <stdio.h>\nint main(void) { printf("Hello, OMU-OS!\\n"); return 0; }\n'

server = None


def setUpModule():
    global server
    server = h.Server(BINARY, TOOLS, *OPTIONS, env=h.MANY_REQUESTS)


def tearDownModule():
    status = server.stop()
    if status != 0:
        raise AssertionError(f"vozaz-serve ended with status {status} on SIGTERM: {server.errors}")


def run(source, **fields):
    return server.post("/api/run", dict(source=source, **fields))


def compile_(source, **fields):
    return server.post("/api/compile", dict(source=source, **fields))


def targets():
    status, answer = server.get_json("/api/targets")
    assert status == 200
    return answer["targets"]


class ServerCase(unittest.TestCase):
    """Every case leaves the server serving, with no job directory left behind."""

    def tearDown(self):
        self.assertTrue(server.serving(), "the server stopped serving")
        self.assertEqual(server.job_dirs(), [], "a job's directory was left behind")


class Compile(ServerCase):
    def test_hello_with_listings_and_the_program(self):
        status, a = compile_(HELLO, listing=True, zpx=True)
        self.assertEqual(status, 200)
        self.assertEqual(a["status"], "ok")
        self.assertEqual(a["target"], "vm")
        self.assertEqual(a["diagnostics"], [])
        self.assertGreater(a["code_size"], 0)
        self.assertGreater(a["data_size"], 0)
        self.assertIn("\nmain:\n", a["listing"])           # the -S listing
        self.assertIn("<main>:", a["disassembly"])          # zpxdump with the map's names
        self.assertFalse(a["listing_cut"] or a["disassembly_cut"])
        program = base64.b64decode(a["zpx"])
        self.assertEqual(program[:4], b"ZPX1")
        self.assertEqual(len(program), 40 + a["data_size"] + a["code_size"])

    def test_listings_only_on_request(self):
        status, a = compile_(HELLO)
        self.assertEqual(status, 200)
        for key in ("listing", "disassembly", "zpx"):
            self.assertNotIn(key, a)

    def test_several_files_are_one_translation_unit(self):
        # Under --sandbox an #include never reads a file of the request, but
        # the files are compiled in their order as one unit: a header named
        # first is seen by the sources after it.
        files = [{"name": "twice.h", "text": "#define TWICE 2\nint twice(int n);\n"},
                 {"name": "main.c", "text": "#include <stdio.h>\nint main(void) { printf(\"%d\\n\", twice(21)); return 0; }\n"},
                 {"name": "twice.c", "text": "int twice(int n) { return n * TWICE; }\n"}]
        status, a = run(files)
        self.assertEqual(status, 200, a)
        self.assertEqual((a["status"], a["run"]["stdout"]), ("ok", "42\n"))

    def test_include_of_a_request_file_is_refused_by_the_sandbox(self):
        files = [{"name": "util.h", "text": "int x;\n"}, {"name": "main.c", "text": '#include "util.h"\nint main(void) { return 0; }\n'}]
        status, a = compile_(files)
        self.assertEqual((status, a["status"]), (200, "error"))
        d = a["diagnostics"][0]
        self.assertEqual((d["file"], d["line"], d["column"], d["severity"]), ("main.c", 1, 10, "error"))
        self.assertIn("unknown header <util.h>", d["message"])

    def test_every_target_the_compiler_cannot_build_says_why(self):
        for t in targets():
            if t["compiles"]:
                continue
            with self.subTest(target=t["name"]):
                status, a = compile_(HELLO, target=t["name"])
                self.assertEqual((status, a["status"]), (200, "error"))
                self.assertEqual(a["message"], t["message"])
                self.assertEqual(a["diagnostics"][0]["file"], None)

    def test_targets_come_from_the_tools(self):
        listed = {t["name"]: t for t in targets()}
        self.assertTrue(listed["vm"]["compiles"] and listed["vm"]["runs"])
        for t in listed.values():
            self.assertTrue(t["display_name"])
            if not t["runs"]:
                self.assertTrue(t["message"], t)


class Diagnostics(ServerCase):
    def test_error_with_its_place(self):
        status, a = compile_("int main(void) {\n\treturn x;\n}\n")
        self.assertEqual((status, a["status"], a["message"]), (200, "error", "undeclared variable 'x'"))
        self.assertEqual(a["diagnostics"], [{"file": "main.c", "line": 2, "column": 9, "severity": "error",
                                             "message": "undeclared variable 'x'", "notes": []}])
        self.assertIn("main.c:2:9: error: undeclared variable 'x'\n", a["compiler_output"])

    def test_note_at_the_macro(self):
        status, a = compile_("#define LIMIT 10 20\nint main(void) {\n    int n = LIMIT;\n    return n;\n}\n")
        d = a["diagnostics"][0]
        self.assertEqual((d["line"], d["column"], d["message"]), (3, 13, "expected ','"))
        self.assertEqual(d["notes"], [{"file": "main.c", "line": 1, "column": 18, "severity": "note",
                                       "message": "expanded from macro 'LIMIT'"}])

    def test_warnings_do_not_stop_the_run(self):
        source = "int main(void) {\n    int n = 7;\n    int *p = n;\n    return n;\n}\n"
        status, a = run(source)
        self.assertEqual((a["status"], a["run"]["exit_status"]), ("ok", 7))
        [d] = a["diagnostics"]
        self.assertEqual((d["severity"], d["line"], d["column"]), ("warning", 3, 14))
        self.assertIn("makes pointer from integer without a cast", d["message"])

    def test_error_in_the_second_file(self):
        files = [{"name": "a.c", "text": "int f(void) { return 1; }\n"},
                 {"name": "b.c", "text": "int main(void) {\n  return f() +;\n}\n"}]
        status, a = compile_(files)
        d = a["diagnostics"][0]
        self.assertEqual((a["status"], d["file"], d["line"]), ("error", "b.c", 2))

    def test_columns_count_bytes(self):
        # "é" is two bytes: the compiler's column counts both.
        status, a = compile_('int main(void) { char *s = "é"; return y; }\n')
        self.assertEqual(a["diagnostics"][0]["column"], 41)


class Run(ServerCase):
    def test_output_status_and_instruction_count(self):
        status, a = run('#include <stdio.h>\nint main(void) { printf("out\\n"); fputs("err\\n", stderr); return 3; }\n')
        self.assertEqual((status, a["status"]), (200, "ok"))
        r = a["run"]
        self.assertEqual((r["status"], r["exit_status"], r["stdout"], r["stderr"]), ("exited", 3, "out\n", "err\n"))
        self.assertGreater(r["instructions"], 0)
        self.assertNotIn("fault", r)

    def test_standard_input(self):
        source = "#include <stdio.h>\nint main(void) { int c, n = 0; while ((c = getchar()) != EOF) { putchar(c); n++; } return n; }\n"
        status, a = run(source, stdin="one\ntwo\n")
        self.assertEqual((a["run"]["stdout"], a["run"]["exit_status"]), ("one\ntwo\n", 8))

    def test_programs_on_every_target_that_runs(self):
        # The same expected files as the end-to-end suite, on each target
        # the server says it runs.
        # (Programs that include a file of their own or take options are not for a server.)
        names = ["libc_stdin", "libc_console", "libc_heap", "libc_format", "audit_back_switch_dispatch"]
        runnable = [t["name"] for t in targets() if t["runs"]]
        self.assertIn("vm", runnable)
        for target in runnable:
            for name in names:
                with self.subTest(target=target, program=name):
                    base = os.path.join(PROGRAMS, name)
                    expect_status = int(read(base + ".rc") or 0)
                    status, a = run(read(base + ".c"), target=target, stdin=read(base + ".in") or "")
                    self.assertEqual(a["status"], "ok", a.get("message"))
                    self.assertEqual((a["run"]["stdout"], a["run"]["exit_status"]), (read(base + ".out"), expect_status))

    def test_fault(self):
        status, a = run("int *p;\nint main(void) { return p[3]; }\n")
        r = a["run"]
        self.assertEqual(r["status"], "fault")
        self.assertRegex(r["fault"], r"^memory access out of range \(0x0000000c\) at 0x[0-9a-f]{8} in main\+0x[0-9a-f]+$")
        self.assertEqual(r["exit_status"], None)

    def test_the_programs_own_words_are_not_the_runners(self):
        # An exit status of 125 and lines that look like the runner's are the program's.
        source = ('#include <stdio.h>\nint main(void) {\n'
                  '  fputs("zpxrun: fault: fake\\nzpxrun: 1 steps in 0.0 s (1 per second)\\n", stderr);\n'
                  '  return 125;\n}\n')
        status, a = run(source)
        r = a["run"]
        self.assertEqual((r["status"], r["exit_status"]), ("exited", 125))
        self.assertEqual(r["stderr"], "zpxrun: fault: fake\nzpxrun: 1 steps in 0.0 s (1 per second)\n")

    def test_output_that_is_not_utf8(self):
        status, a = run('#include <stdio.h>\nint main(void) { printf("a\\377b\\n"); return 0; }\n')
        self.assertEqual(a["run"]["stdout"], "a\ufffdb\n")


class Limits(ServerCase):
    """Each limit ends the job with a verdict naming it; the server goes on."""

    def test_endless_loop_meets_the_step_limit(self):
        status, a = run("int main(void) { for (;;); }\n")
        r = a["run"]
        self.assertEqual((status, r["status"], r["limit"]), (200, "limit", "steps"))
        self.assertEqual(r["instructions"], MAX_STEPS)
        self.assertEqual(r["message"], f"the program ran past the limit of {MAX_STEPS} steps")

    def test_sleeper_meets_the_wall_time_limit(self):
        status, a = run("#include <omu.h>\nint main(void) { msleep(100000); return 0; }\n")
        r = a["run"]
        self.assertEqual((r["status"], r["limit"]), ("limit", "time"))
        self.assertEqual(r["message"], f"the program ran past the time limit of {MAX_TIME} s")
        self.assertLess(r["time_ms"], (MAX_TIME + 2) * 1000)

    def test_output_floods_are_cut(self):
        for stream in ("stdout", "stderr"):
            with self.subTest(stream=stream):
                fd = 1 if stream == "stdout" else 2
                source = f'#include <stdio.h>\nint main(void) {{ for (;;) fputs("flood flood flood\\n", {fd}); }}\n'
                status, a = run(source)
                r = a["run"]
                self.assertEqual((r["status"], r["limit"]), ("limit", "output"))
                self.assertEqual(len(r[stream]), MAX_OUTPUT)
                self.assertTrue(r[stream].startswith("flood flood flood\n"))
                self.assertIn("output limit of 64 KiB", r["message"])

    def test_memory_hog_program_gets_no_more_than_its_memory(self):
        source = ('#include <stdio.h>\n#include <stdlib.h>\n'
                  'int main(void) { int n = 0; while (malloc(4096)) n++; printf("%d\\n", n); return 0; }\n')
        status, a = run(source)
        r = a["run"]
        self.assertEqual(r["status"], "exited")
        self.assertLess(int(r["stdout"]) * 4096, RUN_MEMORY)

    @unittest.skipIf(h.SANITIZED, "the compiler sets no memory ceiling under the address sanitizer")
    def test_memory_hog_compile_meets_the_ceiling(self):
        # Ten million elements lowered one by one make 60 MB of code, in room reserved for more.
        status, a = compile_('int main(void) { char a[10000000] = "x"; return a[0]; }\n')
        self.assertEqual((status, a["status"], a["limit"]), (200, "limit", "memory"))
        self.assertEqual(a["message"], "the compiler ran out of memory (limit 100 MiB)")

    def test_initialized_data_over_the_compilers_cap(self):
        status, a = compile_("char big[1000000000] = {1};\nint main(void) { return big[0]; }\n")
        self.assertEqual(a["status"], "error")
        self.assertIn("initialized data over the limit", a["diagnostics"][0]["message"])

    def test_flood_of_warnings_is_cut(self):
        line = "    p = n;\n"
        source = "int main(void) {\n    int n = 0;\n    int *p;\n" + line * 3000 + "    return 0;\n}\n"
        status, a = compile_(source)
        self.assertEqual((a["status"], a["limit"]), ("limit", "output"))
        self.assertEqual(len(a["compiler_output"]), MAX_OUTPUT)

    def test_body_over_the_cap(self):
        body = b'{"source": "' + b"x" * (5 * 1000 * 1000) + b'"}'
        status, a = server.post("/api/compile", body)
        self.assertEqual(status, 413)
        self.assertRegex(a["error"], r"^request body too large \(at most \d+ KiB\)$")

    def test_bad_requests(self):
        cases = [
            (b"{\"source\": ", "the request is not valid JSON"),
            (b"[1, 2]", "the request must be a JSON object"),
            (b"{}", 'no source: "source" must be a string or a list of {"name": ..., "text": ...}'),
            (b'{"source": 5}', '"source" must be a string or a list of {"name": ..., "text": ...}'),
            (b'{"source": [{"name": "a.c"}]}', '"source" must be a string or a list of {"name": ..., "text": ...}'),
            (b'{"source": "", "listing": "yes"}', '"listing" must be true or false'),
            (b'{"source": "", "target": 3}', '"target" must be a string'),
            (b'{"source": "", "target": "-t vm"}', "bad target name (a word of at most 32 letters, digits or signs)"),
            (b'{"source": []}', "no source file"),
            (b'{"source": [{"name": "../escape.c", "text": ""}]}',
             "file name '../escape.c' is not a plain name (letters, digits, '_', '-' and '.' only)"),
            (b'{"source": [{"name": "-S.c", "text": ""}]}', "file name '-S.c' may not begin with '-'"),
            (b'{"source": [{"name": "notes.txt", "text": ""}]}', "file name 'notes.txt' does not end in .c or .h"),
            (b'{"source": [{"name": "a.c", "text": ""}, {"name": "a.c", "text": ""}]}', "file name 'a.c' given twice"),
        ]
        for body, message in cases:
            with self.subTest(body=body):
                self.assertEqual(server.post("/api/run", body), (400, {"error": message}))

    def test_unknown_target_in_the_compilers_words(self):
        status, a = compile_(HELLO, target="arm")
        self.assertEqual(status, 400)
        self.assertRegex(a["error"], r"^unknown target 'arm' \((\w+, )+\w+\)$")

    def test_unknown_paths(self):
        for method, path in [("GET", "/api/nothing"), ("GET", "/api/run"), ("POST", "/healthz")]:
            with self.subTest(path=path):
                status, data, _ = server.request(method, path)
                self.assertEqual(status, 404)

    def test_no_file_outside_the_page(self):
        for path in ["/../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/codemirror/../../../../etc/passwd"]:
            with self.subTest(path=path):
                status, data, _ = server.request("GET", path)
                self.assertNotEqual(status, 200)
                self.assertNotIn(b"root:", data)


class Page(ServerCase):
    def test_page_and_editor_are_served(self):
        status, page, headers = server.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertIn(b"codemirror/lib/codemirror.js", page)
        for path in ["/serve.js", "/serve.css", "/codemirror/lib/codemirror.js", "/codemirror/mode/clike/clike.js"]:
            with self.subTest(path=path):
                self.assertEqual(server.request("GET", path)[0], 200)

    def test_examples(self):
        status, answer = server.get_json("/api/examples")
        names = [e["name"] for e in answer["examples"]]
        self.assertIn("hello.c", names)
        for e in answer["examples"]:
            with self.subTest(example=e["name"]):
                status, a = run(e["text"], stdin=e["stdin"])
                self.assertEqual((a["status"], a["run"]["status"]), ("ok", "exited"))

    def test_access_log_has_a_line_per_request(self):
        server.request("GET", "/api/logged-once")
        server.post("/api/compile", b"{")
        for line in [r"127\.0\.0\.1 GET /api/logged-once 404 \d+ \d+ms", r"127\.0\.0\.1 POST /api/compile 400 \d+ \d+ms"]:
            h.wait_until(lambda: any(re.fullmatch(line, entry) for entry in server.log), what=line)
        self.assertEqual(sum("/api/logged-once" in entry for entry in server.log), 1)


class BusyServer(unittest.TestCase):
    """One job and one place in the queue: the third request is refused at once."""

    def test_full_queue_is_503_and_the_server_recovers(self):
        with h.Server(BINARY, TOOLS, "--jobs", "1", "--queue", "1", "--max-time", "30", env=h.MANY_REQUESTS) as busy:
            sleeper = "#include <omu.h>\nint main(void) { msleep(1500); return 4; }\n"
            with concurrent.futures.ThreadPoolExecutor(2) as pool:
                first = pool.submit(busy.post, "/api/run", {"source": sleeper})
                h.wait_until(lambda: busy.get_json("/healthz")[1]["running"] == 1, what="the first job")
                second = pool.submit(busy.post, "/api/run", {"source": sleeper})
                h.wait_until(lambda: busy.get_json("/healthz")[1]["waiting"] == 1, what="the second in the queue")
                status, data, headers = busy.request("POST", "/api/run", b'{"source": ""}')
                self.assertEqual(status, 503)
                self.assertEqual(headers.get("Retry-After"), "1")
                for f in (first, second):
                    status, a = f.result()
                    self.assertEqual((status, a["run"]["exit_status"]), (200, 4))
            self.assertEqual(busy.post("/api/run", {"source": HELLO})[1]["run"]["stdout"], "Hello, OMU-OS!\n")


class CpuLimit(unittest.TestCase):
    def test_endless_loop_without_step_limit_meets_the_cpu_limit(self):
        with h.Server(BINARY, TOOLS, "--max-steps", "0", "--max-cpu", "1", "--max-time", "20", env=h.MANY_REQUESTS) as s:
            status, a = s.post("/api/run", {"source": "int main(void) { for (;;); }\n"})
            r = a["run"]
            self.assertEqual((r["status"], r["limit"]), ("limit", "cpu"))
            self.assertEqual(r["message"], "the program used more than the CPU time limit of 1 s")
            self.assertTrue(s.serving())


class CommandLine(unittest.TestCase):
    def test_bad_options_are_refused(self):
        import subprocess
        for args, message in [(["--jobs", "0"], "bad value for --jobs: '0' (a number from 1 to 256)"),
                              (["--run-memory", "2G"], "bad value for --run-memory: '2G' (a size from 64 KiB to 1 GiB)"),
                              (["--max-time", "-1"], "bad value for --max-time: '-1' (seconds, more than 0 and at most 86400)"),
                              (["--frobnicate"], "unknown option '--frobnicate'"),
                              (["--port"], "--port needs a value")]:
            with self.subTest(args=args):
                p = subprocess.run([BINARY, *args], capture_output=True, text=True)
                self.assertEqual((p.returncode, p.stderr), (2, f"vozaz-serve: {message}\n"))


def read(path):
    try:
        with open(path, encoding="utf-8", newline="") as f:
            return f.read()
    except FileNotFoundError:
        return None


if __name__ == "__main__":
    unittest.main(verbosity=2)
