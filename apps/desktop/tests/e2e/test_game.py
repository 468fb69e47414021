"""Game views in the real shell: a page lays a game served from a loopback port over its
window, page and game talk both ways through the host bridge, the page captures the
game as JPEG bytes and removes it; game full screen ends with Escape."""

import base64
import re
import http.server
import subprocess
import threading
import time
import unittest

from harness import E2ETestCase, LoopbackServer, QuietHandler, wait_for
from xlib import Display

HOLD_MS = 120000

# A red game that answers the page's ping with a 100000-byte Blob, a recording end that
# must follow the Blob, and a pong that may overtake both.
GAME_PAGE = b"""<!doctype html>
<body style="margin:0;background:#d02020">
<script>
addEventListener('vtl-host', (e) => {
  if (!e.detail || e.detail.kind !== 'ping') return;
  const bytes = new Uint8Array(100000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = i % 251;
  __vtlHost.post({kind: 'blob', other: 'kept',
                  data: new Blob([bytes], {type: 'application/x-test'})});
  __vtlHost.post({kind: 'stopped', vortle: 'record-stopped'});
  __vtlHost.post({kind: 'pong', n: e.detail.n, bridgeKeys: Object.keys(window.__vtlHost),
                  idle: typeof requestIdleCallback, gpu: 'gpu' in navigator});
});
__vtlHost.post({kind: 'ready'});
</script>
</body>
"""

EXPECTED_BLOB = base64.b64encode(bytes(i % 251 for i in range(100000))).decode()


class GameServer:
    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(GAME_PAGE)))
                self.end_headers()
                self.wfile.write(GAME_PAGE)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}/game.html"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


PLACE = """
const GAME = %r;
const place = (extra) => demo.invoke('game_place', Object.assign(
    {url: GAME, reload: 0, x: 40, y: 40, width: 320, height: 240, visible: true}, extra || {}));
"""


class GameTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.game = GameServer()
        self.addCleanup(self.game.close)
        self.home = self.session.engine_home()

    def start(self, script):
        self.session.engine_settings(self.home, {"testScript": PLACE % self.game.url + script})
        shell = self.session.start_shell(self.home, smoke=True, hold_ms=HOLD_MS, bundle="e2e")
        shell.wait_for_line("loaded ")
        return shell

    def report(self, key, timeout=60):
        return self.session.wait_for_report(self.home, lambda r: key in r, timeout)[key]

    def test_messages_both_ways_capture_and_removal(self):
        self.start("""
            if (location.pathname === '/') {
              const arrived = [];
              demo.report({shellPage: {idle: typeof requestIdleCallback, gpu: 'gpu' in navigator}});
              addEventListener('vtl-game-loaded', (e) => demo.report({loaded: e.detail}));
              addEventListener('vtl-game', (e) => {
                const m = e.detail;
                arrived.push(m.kind);
                if (m.kind === 'ready') {
                  demo.invoke('game_post', {message: {kind: 'ping', n: 7}})
                    .then((r) => demo.report({posted: r}));
                } else if (m.kind === 'blob') {
                  demo.report({blob: m});
                } else if (m.kind === 'pong') {
                  demo.report({pong: m});
                } else if (m.kind === 'stopped') {
                  demo.report({order: arrived.slice()});
                  demo.invoke('game_capture').then((buffer) => {
                    const b = new Uint8Array(buffer);
                    demo.report({capture: {arrayBuffer: buffer instanceof ArrayBuffer,
                                           length: b.length, head: [b[0], b[1]]}});
                    return demo.invoke('game_remove');
                  }).then((r) => {
                    demo.report({removed: r});
                    return demo.invoke('game_capture');
                  }).catch((error) => demo.report({afterRemove: String(error)}));
                }
              });
              place().then((r) => demo.report({placed: r}),
                           (error) => demo.report({placed: 'failed: ' + error}));
            }""")
        self.assertIsNone(self.report("placed"))
        self.assertEqual(self.report("loaded"), {"url": self.game.url})
        self.assertIsNone(self.report("posted"))
        pong = self.report("pong")
        # WebGPU and idle callbacks are switched on for the game only.
        self.assertEqual(pong, {"kind": "pong", "n": 7, "bridgeKeys": ["post"], "gpu": True,
                                "idle": "function"})
        self.assertEqual(self.report("shellPage"), {"gpu": False, "idle": "undefined"})
        blob = self.report("blob")
        self.assertEqual(blob["other"], "kept")
        self.assertEqual(blob["data"]["type"], "application/x-test")
        self.assertEqual(blob["data"]["base64"], EXPECTED_BLOB)
        order = self.report("order")
        self.assertLess(order.index("blob"), order.index("stopped"))
        capture = self.report("capture")
        self.assertTrue(capture["arrayBuffer"])
        self.assertEqual(capture["head"], [0xFF, 0xD8])
        self.assertGreater(capture["length"], 100)
        self.assertIsNone(self.report("removed"))
        self.assertEqual(self.report("afterRemove"), "No game is showing.")

    def test_game_tell_from_a_shell_page_is_refused(self):
        self.start("""
            if (location.pathname === '/') {
              demo.invoke('game_tell', {message: 1}).then(
                (r) => demo.report({tell: r}), (e) => demo.report({tell: String(e)}));
              place({url: 'ftp://example.com/'}).then(
                (r) => demo.report({ftp: r}), (e) => demo.report({ftp: String(e)}));
            }""")
        self.assertEqual(self.report("tell"), "Command game_tell not allowed by ACL")
        self.assertEqual(self.report("ftp"), "Not a web address: ftp://example.com/")


class GameFullscreenTest(E2ETestCase):
    window_manager = True

    def setUp(self):
        super().setUp()
        self.game = GameServer()
        self.addCleanup(self.game.close)
        self.home = self.session.engine_home()

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.session.base_env(), check=True,
                       timeout=30)

    def test_escape_ends_game_fullscreen_and_the_page_never_sees_it(self):
        script = PLACE % self.game.url + """
            if (location.pathname === '/') {
              addEventListener('keydown', (e) => demo.report({pageKey: e.key, ctrl: e.ctrlKey}));
              addEventListener('vtl-game-fullscreen', (e) => demo.report({ended: e.detail}));
              addEventListener('vtl-game-loaded', () => {
                demo.invoke('game_fullscreen', {on: true}).then(() => {
                  const wait = () => {
                    if (window.innerWidth >= screen.width) demo.report({fullscreen: true});
                    else setTimeout(wait, 100);
                  };
                  wait();
                });
              });
              place();
            }"""
        self.session.engine_settings(self.home, {"testScript": script})
        shell = self.session.start_shell(self.home, smoke=True, hold_ms=HOLD_MS, bundle="e2e")
        shell.wait_for_line("loaded ")
        self.session.wait_for_report(self.home, lambda r: "fullscreen" in r)
        keys = lambda: [r for r in self.session.reports(self.home) if r.get("pageKey") == "Escape"]
        time.sleep(0.5)
        # With Control held, Escape is the page's and game full screen goes on.
        self.xdotool("key", "ctrl+Escape")
        wait = self.session.wait_for_report
        self.assertEqual(wait(self.home, lambda r: r.get("pageKey") == "Escape")["ctrl"], True)
        self.xdotool("key", "Escape")
        ended = wait(self.home, lambda r: "ended" in r)
        self.assertEqual(ended["ended"], {"on": False})
        self.assertEqual(len([r for r in self.session.reports(self.home) if "ended" in r]), 1)
        time.sleep(1)
        self.assertEqual(len(keys()), 1)
        # Now the key is the page's again.
        self.xdotool("key", "Escape")
        key = wait(self.home, lambda r: r.get("pageKey") == "Escape" and not r["ctrl"])
        self.assertEqual(key["pageKey"], "Escape")


class HeldGameServer(LoopbackServer):
    """Answers each path with the red game page once the test releases that path."""

    def __init__(self):
        gates = self.gates = {}

        class Handler(QuietHandler):
            def do_GET(self):
                gates.setdefault(self.path, threading.Event()).wait(120)
                self.send(GAME_PAGE)

        super().__init__(Handler)

    def release(self, path):
        self.gates.setdefault(path, threading.Event()).set()

    def close(self):
        for gate in list(self.gates.values()):
            gate.set()
        super().close()


class GameSurfaceTest(E2ETestCase):
    """While its page loads, when made and when sent elsewhere, a game view shows the
    shell page beneath it; once loaded, its own page."""

    window_manager = True

    def setUp(self):
        super().setUp()
        self.game = HeldGameServer()
        self.addCleanup(self.game.close)
        self.home = self.session.engine_home()
        self.x = Display(self.session.base_env()["DISPLAY"])
        self.addCleanup(self.x.__exit__)

    def test_clear_while_loading_at_creation_and_after_navigating(self):
        # A plain green shell page (its text hidden) under a game at 40, 40, 320 x 240.
        script = """
            if (location.pathname === '/') {
              document.documentElement.style.background = 'rgb(0, 160, 0)';
              document.body.style.visibility = 'hidden';
              const place = (path) => demo.invoke('game_place', {url: %r + path, reload: 0,
                  x: 40, y: 40, width: 320, height: 240, visible: true})
                .then(() => demo.report({placed: path}));
              addEventListener('vtl-game-loaded', (e) => {
                demo.report({loaded: e.detail.url});
                // Sent elsewhere once the test lets it.
                if (e.detail.url.endsWith('one')) {
                  fetch(%r + 'go', {mode: 'no-cors'}).then(() => place('two'));
                }
              });
              place('one');
            }""" % (self.game.url, self.game.url)
        self.session.engine_settings(self.home, {"testScript": script})
        shell = self.session.start_shell(self.home, smoke=True, hold_ms=HOLD_MS, bundle="e2e")
        shell.wait_for_line("loaded ")
        window = wait_for("the main window", lambda: self.session.xdotool(
            "search", "--onlyvisible", "--name", "^Vortle$", check=False).split())[0]
        geometry = self.session.xdotool("getwindowgeometry", window)
        wx, wy = map(int, re.search(r"Position: (\d+),(\d+)", geometry).groups())
        # The middle of the game, the menu bar (under 40 pixels) above the page.
        inside = lambda: self.x.pixel(wx + 200, wy + 40 + 140)
        near = lambda colour: lambda: all(abs(p - q) <= 8 for p, q in zip(inside(), colour))
        green, red = (0, 160, 0), (0xd0, 0x20, 0x20)
        report = lambda key, value: self.session.wait_for_report(
            self.home, lambda r: r.get(key) == value)

        report("placed", "one")
        wait_for("the shell page through the loading game", near(green))
        self.game.release("/one")
        report("loaded", self.game.url + "one")
        wait_for("the game", near(red))
        self.game.release("/go")
        report("placed", "two")
        wait_for("the shell page through the game loading again", near(green))
        self.game.release("/two")
        report("loaded", self.game.url + "two")
        wait_for("the game again", near(red))


if __name__ == "__main__":
    unittest.main()
