"""Broken and hostile engine tools and files: the shell neither crashes nor stays blank;
whatever the tool answers, the main window shows the engine's web UI or the error page."""

import json
import os
import socket
import unittest
import urllib.parse

from harness import E2ETestCase, form_urlencoded

ERROR_PAGE = "loaded vortle://localhost/index.html?"
DETAIL_LIMIT = 4096  # bytes of a failure's text that reach the error page


def dead_address():
    """An address on the loopback where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return f"http://127.0.0.1:{port}/"


def reply(url):
    return json.dumps({"ok": True, "result": {"data": {"url": url}}})


class HostileEngineTest(E2ETestCase):
    def tool(self, stdout_text=None, script=None):
        """A `vtl` that prints stdout_text (from a file) or runs script; its path."""
        folder = self.session.stub_programs({})
        if script is None:
            out = os.path.join(folder, "reply")
            with open(out, "w") as f:
                f.write(stdout_text)
            script = f"cat '{out}'\necho 'broken tool' >&2\n"
        path = os.path.join(folder, "vtl")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(path, 0o755)
        return path

    def first_load(self, tool, home=None):
        shell = self.session.start_shell(home or self.session.engine_home(), smoke=True,
                                         hold_ms=0, env={"VTL_BIN": tool})
        line = shell.wait_for_line("loaded ")
        self.assertEqual(shell.wait_exit(), 0)
        return line

    def test_addresses_that_are_no_web_address_open_the_error_page(self):
        cases = [
            ("file:///etc/passwd", "file"),
            ("javascript:document.title='ran'", "javascript"),
            ("vortle://localhost/index.html?error=Tool+text&lang=en&stop=1", "vortle"),
            ("data:text/html,<h1>tool</h1>", "data"),
        ]
        for url, scheme in cases:
            with self.subTest(url):
                line = self.first_load(self.tool(reply(url)))
                self.assertEqual(line, ERROR_PAGE + form_urlencoded([
                    ("error", f"The engine gave a {scheme}: address, not http or https."),
                    ("lang", "en")]))

    def test_nothing_listening_at_the_address_shows_the_error_page(self):
        line = self.first_load(self.tool(reply(dead_address())))
        self.assertTrue(line.startswith(ERROR_PAGE), line)
        query = urllib.parse.parse_qs(line[len(ERROR_PAGE):], keep_blank_values=True)
        self.assertEqual(query["lang"], ["en"])
        self.assertNotIn("stop", query)
        self.assertTrue(query["error"][0].strip(), line)  # the load's own error text

    def test_deep_replies_and_huge_error_output(self):
        deep = "[" * 150000 + "]" * 150000
        cases = [
            ("150000 nested arrays", self.tool('{"ok":true,"result":{"data":' + deep + "}}"),
             "broken tool"),
            ("50 MB of error output", self.tool(script=(
                "echo 'not json'\nhead -c 52428800 /dev/zero | tr '\\0' x >&2\n")),
             "x" * DETAIL_LIMIT + "\u2026"),
        ]
        for name, tool, error in cases:
            with self.subTest(name):
                line = self.first_load(tool)
                self.assertEqual(line, ERROR_PAGE + form_urlencoded([("error", error),
                                                                    ("lang", "en")]))

    def test_deep_ui_settings_read_as_absent(self):
        home = self.session.engine_home()
        os.makedirs(home)
        deep = "[" * 150000 + "]" * 150000
        with open(os.path.join(home, "ui.json"), "w") as f:
            f.write('{"values":{"vtl.language":"zh-CN","x":' + deep + "}}")
        self.session.engine_settings(home, {"refuse": "No engine."})
        shell = self.session.start_shell(home, smoke=True, hold_ms=0)
        line = shell.wait_for_line("loaded ")
        self.assertEqual(shell.wait_exit(), 0)
        # The language of the unreadable settings is not taken: the system's (English).
        self.assertEqual(line, ERROR_PAGE + form_urlencoded([("error", "No engine."),
                                                            ("lang", "en")]))


if __name__ == "__main__":
    unittest.main()
