"""Files of the data folder that are no files: a FIFO, or a link to /dev/zero, as
"ui.json" or "desktop-window.json". The shell starts as it does without the file, and
its memory stays bounded."""

import os
import threading
import time
import unittest

from harness import E2ETestCase, form_urlencoded, wait_for

ERROR_PAGE = "loaded vortle://localhost/index.html?"
# Far above a shell's own use; a read that never ends passes it within seconds.
MEMORY_LIMIT = 1 << 30
# The default frame's inner width on the 1280 x 800 screen (90 % of the work area).
DEFAULT_WIDTH = 1152


def make_fifo(path):
    os.mkfifo(path)


def link_to_zero(path):
    os.symlink("/dev/zero", path)


KINDS = [("a FIFO", make_fifo), ("a link to /dev/zero", link_to_zero)]


class MemoryWatch:
    """Follows a shell's resident memory until it ends; past the limit it stops the
    shell, so that a runaway read fails the test rather than the machine."""

    def __init__(self, shell):
        self.peak = 0
        self._shell = shell
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        status = f"/proc/{self._shell.proc.pid}/status"
        while self._shell.running():
            try:
                with open(status) as f:
                    line = next(l for l in f if l.startswith("VmRSS:"))
            except (OSError, StopIteration):
                return
            self.peak = max(self.peak, int(line.split()[1]) * 1024)
            if self.peak > MEMORY_LIMIT:
                self._shell.stop()
                return
            time.sleep(0.05)


class DataFilesTest(E2ETestCase):
    def home_with(self, name, kind):
        home = self.session.engine_home()
        os.makedirs(home)
        kind(os.path.join(home, name))
        return home

    def reported_width(self, home, shell):
        self.assertTrue(shell.running(), "the shell ended")
        try:
            return next((r["width"] for r in self.session.reports(home) if "width" in r), None)
        except OSError:
            return None  # the engine is not up yet

    def assert_bounded(self, watch):
        self.assertLess(watch.peak, MEMORY_LIMIT, f"peak {watch.peak >> 20} MiB")

    def test_ui_settings_that_are_no_file_read_as_missing(self):
        for name, kind in KINDS:
            with self.subTest(name):
                home = self.home_with("ui.json", kind)
                self.session.engine_settings(home, {"refuse": "No engine."})
                shell = self.session.start_shell(home, smoke=True, hold_ms=0)
                watch = MemoryWatch(shell)
                try:
                    line = shell.wait_for_line("loaded ")
                finally:
                    self.assert_bounded(watch)
                self.assertEqual(shell.wait_exit(), 0)
                # No settings: the system's language (English) names the error page's.
                self.assertEqual(line, ERROR_PAGE + form_urlencoded([("error", "No engine."),
                                                                    ("lang", "en")]))

    def test_saved_frame_that_is_no_file_reads_as_missing(self):
        for name, kind in KINDS:
            with self.subTest(name):
                home = self.home_with("desktop-window.json", kind)
                self.session.engine_settings(home, {"testScript": (
                    "demo.report({width: innerWidth});")})
                # Outside smoke-test mode, where the saved frame is read.
                shell = self.session.start_shell(home)
                watch = MemoryWatch(shell)
                try:
                    width = wait_for("the page's width", lambda: self.reported_width(home, shell))
                finally:
                    self.assert_bounded(watch)
                self.assertEqual(width, DEFAULT_WIDTH)  # the default frame
                shell.stop()


if __name__ == "__main__":
    unittest.main()
