"""Files dropped on the real shell: a drop's description, ready after a blocking task,
reaches only the document that received the drop, never one that took its place
meanwhile; that document still hears its own drops. The drags come from a GTK drag
source of the test's own, driven with xdotool."""

import fcntl
import os
import re
import subprocess
import threading
import unittest
import urllib.parse

from harness import EngineTestCase, LoopbackServer, QuietHandler, wait_for

# A small window at the top left offering the files given on its command line; says
# "ready X Y" (its position) once shown, "begin" when a drag starts and "end" when the
# target has taken the drop.
DRAG_SOURCE = r"""
import sys
import gi
gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, GLib, Gtk

uris = sys.argv[1:]
window = Gtk.Window(title='drag source')
window.set_decorated(False)
window.set_keep_above(True)
window.move(0, 0)
box = Gtk.EventBox()
box.set_size_request(40, 40)
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect('drag-data-get', lambda w, c, data, i, t: data.set_uris(uris))
box.connect('drag-begin', lambda *a: print('begin', flush=True))
box.connect('drag-end', lambda *a: print('end', flush=True))

def placed():
    gdk = window.get_window()
    if not gdk or not window.get_mapped():
        return True
    x, y = gdk.get_origin()[1:]
    if x > 10 or y > 10:
        return True  # the window manager has not put it there yet
    print('ready', x, y, flush=True)
    return False

window.show_all()
GLib.timeout_add(50, placed)
Gtk.main()
"""

# Holds a pool thread of the shell per call: logs its start, waits for the test's lock
# on the file "held", then logs its end and answers a folder.
HELD_CHOOSER = r"""#!/bin/sh
here=$(dirname "$0")
echo started >> "$here/runs"
flock -s "$here/held" true
echo ended >> "$here/runs"
printf '/tmp/\n'
"""

# As many choosers as the shell has threads for blocking work (the task runtime's pool,
# libs/tasks), so that a drop's description waits behind them.
BLOCKING_THREADS = 64

# The home page keeps the pool busy with choosers, reports the drag events it hears, and
# goes to /?b when the test lets it (a request that the test answers then). /?b reports
# the drag events it hears.
SCRIPT = """
  if (demo.marks().label === 'main') {
    const page = location.search === '?b' ? 'b' : 'a';
    addEventListener('vtl-file-drop', (e) => demo.report({page, kind: e.detail.kind,
        names: (e.detail.entries || []).map((f) => f.name)}));
    if (page === 'a') {
      for (let i = 0; i < %d; i++) demo.invoke('pick_folder', {}).catch(() => {});
      fetch(%r, {mode: 'no-cors'}).finally(() => location.assign('/?b'));
    }
    demo.report({page, ready: true});
  }
"""


class Gate(LoopbackServer):
    """Answers every request once open() was called (or it closes)."""

    def __init__(self):
        self.opened = threading.Event()
        opened = self.opened

        class Handler(QuietHandler):
            def do_GET(self):
                opened.wait(120)
                self.send(b"")

        super().__init__(Handler)

    def open(self):
        self.opened.set()

    def close(self):
        self.open()
        super().close()


class DropTest(EngineTestCase):
    window_manager = True

    def setUp(self):
        super().setUp()
        self.files = os.path.join(self.session.tmp, "files")
        os.makedirs(self.files)
        self.stubs = self.session.stub_programs({"osascript": HELD_CHOOSER})
        self.held = open(os.path.join(self.stubs, "held"), "w")
        self.addCleanup(self.held.close)
        fcntl.flock(self.held, fcntl.LOCK_EX)

    def write(self, name, data):
        path = os.path.join(self.files, name)
        with open(path, "wb") as f:
            f.write(data)
        return "file://" + urllib.parse.quote(path)

    def chooser_runs(self, line):
        try:
            with open(os.path.join(self.stubs, "runs")) as f:
                return [run.strip() for run in f].count(line)
        except FileNotFoundError:
            return 0

    def events(self, page):
        return [(r["kind"], r["names"]) for r in self.session.reports(self.home)
                if r.get("page") == page and "kind" in r]

    def drag(self, uri, page, target):
        """Drags the file at uri from the drag source onto target, over page."""
        source = subprocess.Popen(["/usr/bin/python3", "-c", DRAG_SOURCE, uri],
                                  env=self.session.base_env(), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            ready = source.stdout.readline().split()
            self.assertEqual(ready[:1], ["ready"], source.stderr.read() if not ready else ready)
            sx, sy = int(ready[1]) + 20, int(ready[2]) + 20
            tx, ty = target
            before = len(self.events(page))
            self.session.xdotool("mousemove", sx, sy, "mousedown", "1")
            self.session.xdotool("mousemove", sx + 10, sy)
            self.assertEqual(source.stdout.readline().strip(), "begin")
            self.session.xdotool("mousemove", tx, ty)
            wait_for("the drag entering", lambda: [e for e in self.events(page)[before:]
                                                   if e[0] == "enter"])
            self.session.xdotool("mousemove", tx + 10, ty)
            wait_for("the drag moving over", lambda: [e for e in self.events(page)[before:]
                                                      if e[0] == "over"])
            self.session.xdotool("mouseup", "1")
            self.assertEqual(source.stdout.readline().strip(), "end")
        finally:
            source.terminate()
            source.wait(10)
            source.stdout.close()
            source.stderr.close()

    def test_a_drop_described_after_the_page_went_on_reaches_no_later_document(self):
        gate = Gate()
        self.addCleanup(gate.close)
        self.start_script(SCRIPT % (BLOCKING_THREADS, gate.url + "go"), bundle="e2e",
                          path=[self.stubs])
        self.report_where(lambda r: r.get("page") == "a" and r.get("ready"))
        wait_for("every thread for blocking work busy",
                 lambda: self.chooser_runs("started") == BLOCKING_THREADS)
        window = wait_for("the main window", lambda: self.session.xdotool(
            "search", "--onlyvisible", "--name", "^Vortle$", check=False).split())[0]
        geometry = self.session.xdotool("getwindowgeometry", window)
        wx, wy = map(int, re.search(r"Position: (\d+),(\d+)", geometry).groups())
        target = (wx + 400, wy + 300)

        # Dropped on the home page: its description waits behind the choosers while the
        # page goes on to /?b.
        self.drag(self.write("shot.png", b"\x89PNG not really"), "a", target)
        gate.open()
        self.report_where(lambda r: r.get("page") == "b" and r.get("ready"))
        fcntl.flock(self.held, fcntl.LOCK_UN)
        wait_for("the choosers ended", lambda: self.chooser_runs("ended") == BLOCKING_THREADS)

        # /?b hears its own drop, and nothing of the first.
        self.drag(self.write("two.txt", b"2"), "b", target)
        wait_for("the second drop", lambda: [e for e in self.events("b") if e[0] == "drop"])
        ends = lambda page: [e for e in self.events(page) if e[0] in ("drop", "leave")]
        self.assertEqual(ends("b"), [("drop", ["two.txt"])])
        self.assertEqual(ends("a"), [])  # the home page went on before it was described


if __name__ == "__main__":
    unittest.main()
