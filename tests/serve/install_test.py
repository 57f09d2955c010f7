"""make install as a packager would (DESTDIR), then the installed vozaz-serve
with no tools on PATH: it finds vozaz, zpxrun and zpxdump beside it and its
page under ../share/vozaz/www, examples included; its manual page renders
without a warning and names every option of its usage text.

    python3 install_test.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import serve_harness as h

SOURCE, BUILD = sys.argv[1:3]
del sys.argv[1:3]
PREFIX = "/opt/omu"


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stage = tempfile.mkdtemp(prefix="serve-install-")
        # -o build: the programs are built already, by the build this test belongs to.
        subprocess.run(["make", "-s", "-C", SOURCE, "-o", "build", "install", f"BUILD={BUILD}",
                        f"DESTDIR={cls.stage}", f"PREFIX={PREFIX}"], check=True, capture_output=True)
        cls.root = cls.stage + PREFIX

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.stage, ignore_errors=True)

    def test_serves_with_the_tools_beside_it(self):
        with h.Server(self.root + "/bin/vozaz-serve", "", env={"PATH": "/usr/bin:/bin"}) as server:
            status, page, _ = server.request("GET", "/")
            self.assertEqual(status, 200)
            self.assertIn(b"serve.js", page)
            status, examples = server.get_json("/api/examples")
            self.assertIn("hello.c", [e["name"] for e in examples["examples"]])
            status, a = server.post("/api/run", {"source": "int main(void) { return 7; }\n", "listing": True})
            self.assertEqual((a["status"], a["run"]["exit_status"]), ("ok", 7))
            self.assertIn("<main>:", a["disassembly"])

    def test_manual_page(self):
        page = self.root + "/share/man/man1/vozaz-serve.1"
        shown = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                               env=dict(os.environ, LC_ALL="C", MANWIDTH="80"))
        self.assertEqual((shown.returncode, shown.stderr), (0, ""))
        usage = subprocess.run([self.root + "/bin/vozaz-serve", "--help"], capture_output=True, text=True).stdout
        for option in sorted(set(re.findall(r"(?:^|[ ,])(--?[a-z][-a-z]*)", usage, re.M))):
            with self.subTest(option=option):
                self.assertIn(option, shown.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
