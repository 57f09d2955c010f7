"""The page in headless Chromium, driven by Selenium: it loads, a program is
typed into the editor and run, its output read; a program with an error
marks the line in the gutter and a click on the diagnostic moves the cursor
there; a shared link brings the program back; the examples menu fills the
editor. Skipped (status 77) only when Chromium cannot start at all.

    python3 browser_test.py VOZAZ_SERVE TOOLS_PATH
"""
import shutil
import sys
import tempfile
import unittest

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

import serve_harness as h

BINARY, TOOLS = h.command_line()
SKIP = 77
WAIT = 60  # seconds; a sanitizer build compiles slowly

server = None
browser = None
profile = None


def start_chromium():
    """The driver, or the reason Chromium will not start."""
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver = shutil.which("chromedriver")
    if not chromium or not driver:
        return None, "chromium or chromedriver is not installed"
    options = Options()
    options.binary_location = chromium
    for arg in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1280,900", f"--user-data-dir={profile}"]:
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        return webdriver.Chrome(service=Service(executable_path=driver), options=options), None
    except WebDriverException as err:
        return None, err.msg or str(err)


def setUpModule():
    global server, browser, profile
    profile = tempfile.mkdtemp(prefix="serve-chromium-")
    browser, why = start_chromium()
    if browser is None:
        shutil.rmtree(profile, ignore_errors=True)
        print(f"SKIP: Chromium cannot start, so the page is not tested: {why}")
        sys.exit(SKIP)
    server = h.Server(BINARY, TOOLS)


def tearDownModule():
    browser.quit()
    status = server.stop()
    shutil.rmtree(profile, ignore_errors=True)
    if status != 0:
        raise AssertionError(f"vozaz-serve ended with status {status} on SIGTERM: {server.errors}")


def url(fragment=""):
    return f"http://127.0.0.1:{server.port}/{fragment}"


def wait(condition, what):
    return WebDriverWait(browser, WAIT).until(lambda _: condition(), message=f"waiting for {what}")


def text_of(element_id):
    return browser.find_element(By.ID, element_id).text


def open_page(address=None):
    browser.get("about:blank")
    browser.get(address or url())
    wait(lambda: browser.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "true", "the page")


def type_program(lines):
    """Types into the editor as a person would: the editor indents by itself."""
    browser.find_element(By.CSS_SELECTOR, ".CodeMirror").click()
    keys = browser.find_element(By.CSS_SELECTOR, ".CodeMirror textarea")
    keys.send_keys(Keys.CONTROL, "a")
    keys.send_keys(Keys.DELETE)
    for i, line in enumerate(lines):
        keys.send_keys(line.strip())
        if i + 1 < len(lines):
            keys.send_keys(Keys.ENTER)


def editor(expression):
    return browser.execute_script(f"return vozazPage.editor.{expression};")


class Page(unittest.TestCase):
    def tearDown(self):
        # Nothing the page did (a script error, a request the page's policy
        # refused) reached the console as an error.
        severe = [e["message"] for e in browser.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(severe, [])
    def test_type_run_and_read_the_output(self):
        open_page()
        type_program(['#include <stdio.h>',
                      'int main(void) {',
                      'int c, n = 0;',
                      'while ((c = getchar()) != EOF) n++;',
                      'printf("typed in a browser, %d bytes in\\n", n);',
                      'return 3;',
                      '}'])
        browser.find_element(By.ID, "stdin").send_keys("abc", Keys.ENTER)
        browser.find_element(By.ID, "run").click()
        wait(lambda: "exited" in text_of("summary"), "the run's summary")
        self.assertRegex(text_of("summary"), r"^exited with status 3 · \d+ steps · \d+ ms$")
        self.assertEqual(text_of("stdout"), "typed in a browser, 4 bytes in")
        # The listings came with the answer.
        browser.find_element(By.CSS_SELECTOR, "#tabs [data-tab=disassembly]").click()
        self.assertIn("<main>:", text_of("disassembly"))

    def test_diagnostic_marks_its_line_and_moves_the_cursor(self):
        open_page()
        type_program(['int main(void) {', 'int n = 1;', 'return n + x;', '}'])
        browser.find_element(By.ID, "compile").click()
        item = wait(lambda: next(iter(browser.find_elements(By.CSS_SELECTOR, "#diagnostics > li")), None),
                    "a diagnostic")
        self.assertTrue(item.is_displayed())  # its tab is shown
        self.assertEqual(item.text, "main.c:3:16: error: undeclared variable 'x'")
        # The marker stands in the gutter of line 3, and only there.
        markers = browser.find_elements(By.CSS_SELECTOR, ".CodeMirror .diag-marker-error")
        self.assertEqual(len(markers), 1)
        self.assertEqual(markers[0].get_attribute("title"), "undeclared variable 'x'")
        self.assertTrue(editor("lineInfo(2).gutterMarkers"))
        self.assertEqual(editor("lineInfo(0).gutterMarkers"), None)
        item.click()
        cursor = editor("getCursor()")
        self.assertEqual((cursor["line"], cursor["ch"]), (2, editor("getLine(2)").index("x;")))
        self.assertTrue(editor("hasFocus()"))

    def test_shared_link_carries_the_program(self):
        open_page()
        type_program(['int main(void) {', 'return 42; // é ünïcode', '}'])
        source = editor("getValue()")
        browser.find_element(By.ID, "stdin").send_keys("some input")
        browser.find_element(By.ID, "share").click()
        link = browser.find_element(By.ID, "share-link").get_attribute("value")
        self.assertIn("#target=vm&stdin=", link)
        open_page(link)
        self.assertEqual(editor("getValue()"), source)
        self.assertEqual(browser.find_element(By.ID, "stdin").get_attribute("value"), "some input")
        browser.find_element(By.ID, "run").click()
        wait(lambda: "exited" in text_of("summary"), "the run's summary")
        self.assertTrue(text_of("summary").startswith("exited with status 42"))

    def test_examples_and_targets(self):
        open_page()
        Select(browser.find_element(By.ID, "examples")).select_by_visible_text("hello.c")
        self.assertIn("Hello, OMU-OS!", editor("getValue()"))
        targets = {o.get_attribute("value"): o for o in Select(browser.find_element(By.ID, "target")).options}
        status, listed = server.get_json("/api/targets")
        for t in listed["targets"]:
            self.assertEqual(targets[t["name"]].is_enabled(), t["compiles"], t)
        browser.find_element(By.ID, "run").click()
        wait(lambda: "exited" in text_of("summary"), "the run's summary")
        self.assertEqual(text_of("stdout"), "Hello, OMU-OS!")


if __name__ == "__main__":
    unittest.main(verbosity=2)
