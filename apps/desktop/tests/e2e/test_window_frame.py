"""The main window's frame in "desktop-window.json" as a user changes it under openbox:
the size after a resize, the normal geometry kept while maximised and back after
unmaximising, the frame written at close kept while the window is hidden, and the
place kept through what the window manager does on its own (minimise and restore from
a task bar, maximise from the title bar) and through starts and quits."""

import json
import os
import re
import time
import unittest

from harness import E2ETestCase, wait_for
from xlib import Display

SCREEN = (1280, 800)
# The default frame on that screen: 90 % by 88 % of the work area.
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

    def x_position(self, window):
        """Where xdotool reports the window: the same place reads the same."""
        geometry = self.session.xdotool("getwindowgeometry", window, check=False)
        found = re.search(r"Position: (-?\d+),(-?\d+)", geometry)
        return tuple(map(int, found.groups())) if found else None

    def start(self, width=DEFAULT_INNER[0]):
        """A new shell; its main window once it is shown width wide."""
        self.shell = self.session.start_shell(self.home)
        window = wait_for("the main window", self.main_window)
        wait_for(f"the main window {width} wide",
                 lambda: (self.x_size(window) or (0,))[0] == width)
        return window

    def first_start(self):
        """A start on the default frame: the main window and the menu bar's height."""
        window = self.start()
        # The X window holds the menu bar above the inner size.
        bar = self.x_size(window)[1] - DEFAULT_INNER[1]
        self.assertTrue(0 <= bar < 60, bar)
        return window, bar

    def quit(self, window):
        """Quit from the keyboard, as a user does; the frame is written by then."""
        self.session.xdotool("windowactivate", "--sync", window)
        self.session.xdotool("key", "ctrl+q")
        self.assertEqual(self.shell.wait_exit(), 0)

    def test_resize_maximise_and_unmaximise(self):
        window, bar = self.first_start()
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

    def test_restored_by_the_window_manager_keeps_its_place(self):
        window, _ = self.first_start()
        # A place where the whole frame is on the screen: openbox keeps a new one there.
        self.session.xdotool("windowmove", window, 100, 30)
        moved = wait_for("the moved frame", lambda: self.saved_as(x=100, y=30))
        where = self.x_position(window)
        # Minimised, then restored as a task bar restores it.
        self.session.xdotool("windowminimize", window)
        wait_for("the window minimised", lambda: not self.main_window())
        self.session.xdotool("windowactivate", "--sync", window)
        wait_for("the window restored", self.main_window)
        self.quit(window)
        self.assertEqual(self.saved(), moved)
        window = self.start(width=moved["width"])
        wait_for("the window where it was", lambda: self.x_position(window) == where, 10)

    def test_normal_frame_survives_maximising_by_the_window_manager_and_starts(self):
        window, bar = self.first_start()
        self.session.xdotool("windowsize", window, 900, 600 + bar)
        self.session.xdotool("windowmove", window, 150, 100)
        normal = wait_for("the normal frame",
                          lambda: self.saved_as(x=150, y=100, width=900, height=600))
        where = self.x_position(window)
        self.x.set_maximized(window, True)
        maximised = dict(normal, maximized=True)
        wait_for("the maximised frame", lambda: self.saved() == maximised)
        self.quit(window)
        # It opens maximised, and keeps the normal frame under it.
        for _ in range(2):
            window = self.start(width=SCREEN[0])
            self.quit(window)
            self.assertEqual(self.saved(), maximised)
        window = self.start(width=SCREEN[0])
        self.x.set_maximized(window, False)
        wait_for("the window back in its place", lambda: self.x_position(window) == where)
        wait_for("the normal frame again", lambda: self.saved() == normal)
        self.assertEqual(self.x_size(window), (900, 600 + bar))
        self.quit(window)
        # Starts that change nothing move nothing.
        for _ in range(2):
            window = self.start(width=900)
            wait_for("the window where it was", lambda: self.x_position(window) == where, 10)
            self.quit(window)
            self.assertEqual(self.saved(), normal)

    def test_frame_written_at_close_stays_while_hidden(self):
        window, _ = self.first_start()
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
