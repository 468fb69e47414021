"""The main window's frame in "desktop-window.json" as a user changes it under openbox:
the size after a resize, the normal geometry kept while maximised and back after
unmaximising, and the frame written at close kept while the window is hidden."""

import json
import os
import re
import time
import unittest

from harness import E2ETestCase, wait_for
from xlib import Display

# The default frame on the 1280 x 800 screen: 90 % by 88 % of the work area.
DEFAULT_INNER = (1152, 704)


class WindowFrameTest(E2ETestCase):
    window_manager = True

    def setUp(self):
        super().setUp()
        self.home = self.session.engine_home()
        self.state = os.path.join(self.home, "desktop-window.json")
        self.x = Display(self.session.base_env()["DISPLAY"])
        self.addCleanup(self.x.__exit__)

    def saved(self):
        try:
            with open(self.state) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def saved_as(self, **fields):
        frame = self.saved()
        return frame if frame and all(frame.get(k) == v for k, v in fields.items()) else None

    def main_window(self):
        found = self.session.xdotool("search", "--onlyvisible", "--name", "^Vortle$",
                                     check=False).split()
        return found[0] if len(found) == 1 else None

    def x_size(self, window):
        geometry = self.session.xdotool("getwindowgeometry", window, check=False)
        found = re.search(r"Geometry: (\d+)x(\d+)", geometry)
        return tuple(map(int, found.groups())) if found else None

    def start(self):
        self.session.start_shell(self.home)
        window = wait_for("the main window", self.main_window)
        # The X window holds the menu bar above the inner size.
        size = wait_for("the first size", lambda: self.x_size(window))
        self.assertEqual(size[0], DEFAULT_INNER[0])
        bar = size[1] - DEFAULT_INNER[1]
        self.assertTrue(0 <= bar < 60, size)
        return window, bar

    def test_resize_maximise_and_unmaximise(self):
        window, bar = self.start()
        self.session.xdotool("windowsize", window, 1000, 700 + bar)
        wait_for("the resized frame",
                 lambda: self.saved_as(width=1000, height=700, maximized=False))

        self.x.set_maximized(window, True)
        wait_for("the maximised frame",
                 lambda: self.saved_as(width=1000, height=700, maximized=True))
        self.x.set_maximized(window, False)
        wait_for("the window back at its size", lambda: self.x_size(window) == (1000, 700 + bar))
        wait_for("the unmaximised frame",
                 lambda: self.saved_as(width=1000, height=700, maximized=False))

    def test_frame_written_at_close_stays_while_hidden(self):
        window, _ = self.start()
        # The user moves it away from where the shell first put it, then closes it.
        self.session.xdotool("windowmove", window, 190, 140)
        moved = wait_for("the moved frame", lambda: self.saved_as(width=DEFAULT_INNER[0]))
        self.x.close(window)
        wait_for("the window hidden", lambda: not self.main_window())
        # What GTK reports of the hidden window in the next moments changes nothing.
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            self.assertEqual(self.saved(), moved)
            time.sleep(0.1)


if __name__ == "__main__":
    unittest.main()
