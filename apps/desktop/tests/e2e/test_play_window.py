"""Play windows and game pop-ups on the demo engine: the engine's page opens, reloads,
focuses and closes a play window on a game preview served from another loopback port
and hears vtl-game-window; a game's window.open in a play window. Runs the test bundle
with a stub `open` on the test's own search path."""

import json
import re
import time
import unittest
import urllib.parse

from harness import EngineTestCase, LoopbackServer, QuietHandler, wait_for


class GameServer(LoopbackServer):
    """A game preview on a port of its own. It counts the loads of each page, answers
    /hits and /flags to any origin (the test raises flags), and records what its pages
    send to /note. A page is a text or a function that makes it at each request."""

    def __init__(self, pages):
        hits = self.hits = {}
        notes = self.notes = []
        flags = self.flags = set()

        class Handler(QuietHandler):
            def send(self, body, kind="text/html; charset=utf-8"):
                super().send(body, kind,
                             {"Access-Control-Allow-Origin": "*", "Cache-Control": "no-store"})

            def do_GET(self):
                parsed = urllib.parse.urlsplit(self.path)
                if parsed.path == "/hits":
                    self.send(json.dumps(hits).encode(), "application/json")
                elif parsed.path == "/flags":
                    self.send(json.dumps(sorted(flags)).encode(), "application/json")
                elif parsed.path == "/note":
                    notes.append(dict(urllib.parse.parse_qsl(parsed.query)))
                    self.send(b"{}", "application/json")
                else:
                    hits[parsed.path] = hits.get(parsed.path, 0) + 1
                    page = pages.get(parsed.path, "<!doctype html><p>game")
                    self.send((page() if callable(page) else page).encode())

        super().__init__(Handler)


class PlayWindowTest(EngineTestCase):
    window_manager = True  # focus and activation
    screen = "1920x1200x24"  # room for a play window of the default size

    def setUp(self):
        super().setUp()
        self.open_stub = self.session.recording_stub("open")

    def start(self, script):
        return self.start_script(script, bundle="e2e", path=[self.open_stub.folder])

    def opens(self):
        return self.open_stub.runs()

    def xdotool(self, *args):
        return self.session.xdotool(*args, check=False)

    def window_named(self, title):
        return self.xdotool("search", "--onlyvisible", "--name", f"^{title}$")

    def test_page_opens_reloads_focuses_and_closes_a_play_window(self):
        game = GameServer({})
        self.addCleanup(game.close)
        self.start(f"""
            if (demo.marks().label === 'main') {{
              const game = {json.dumps(game.url)};
              const call = (args) => demo.invoke('game_window',
                  Object.assign({{url: game, title: 'Play Test', close: false}}, args))
                .then((v) => ({{ok: v}}), (e) => ({{err: String(e)}}));
              const until = async (path, test) => {{
                while (!test(await (await fetch(game + path)).json())) {{
                  await new Promise((r) => setTimeout(r, 100));
                }}
              }};
              const hits = (n) => until('hits', (seen) => (seen['/'] || 0) >= n);
              addEventListener('vtl-game-window', (e) => demo.report({{gameWindow: e.detail}}));
              (async () => {{
                const refused = await call({{url: location.origin + '/'}});
                const opened = await call({{width: 640, height: 480}});
                await hits(1);
                const reloaded = await call({{reload: true}});
                await hits(2);
                const focused = await call({{title: 'Ignored'}});
                demo.report({{refused, opened, reloaded, focused}});
                await until('flags', (flags) => flags.includes('close'));
                demo.report({{closed: await call({{close: true}})}});
              }})();
            }}""")
        steps = self.report_where(lambda r: "focused" in r)
        self.assertEqual(steps["refused"], {
            "err": "Only a game preview or community game opens in a window of its own."})
        for step in ("opened", "reloaded", "focused"):
            self.assertEqual(steps[step], {"ok": None}, step)
        self.assertEqual(game.hits.get("/"), 2)

        window = wait_for("the play window", lambda: self.window_named("Play Test"))
        self.assertEqual(len(window.split()), 1)  # one window per label
        # The page gets the size asked for; the menu bar comes on top of it.
        geometry = self.xdotool("getwindowgeometry", window)
        width, height = map(int, re.search(r"Geometry: (\d+)x(\d+)", geometry).groups())
        self.assertEqual(width, 640, geometry)
        self.assertTrue(480 < height <= 480 + 40, geometry)

        # The page closes it and hears of it with the address it passed.
        game.flags.add("close")
        closed = self.report_where(lambda r: "closed" in r)
        self.assertEqual(closed["closed"], {"ok": None})
        event = self.report_where(lambda r: "gameWindow" in r)
        self.assertEqual(event["gameWindow"], {"open": False, "url": game.url})
        wait_for("the play window gone", lambda: not self.window_named("Play Test"))
        self.assertEqual(self.opens(), [])

    def test_play_window_page_area_is_its_inner_size(self):
        sizer = """<!doctype html><script>
            const note = () => fetch('/note?w=' + innerWidth + '&h=' + innerHeight);
            addEventListener('load', note);
            addEventListener('resize', note);
            </script>"""
        plain, narrow = GameServer({"/": sizer}), GameServer({"/": sizer})
        self.addCleanup(plain.close)
        self.addCleanup(narrow.close)
        self.start(f"""
            if (demo.marks().label === 'main') {{
              const open = (url, title, size) => demo.invoke('game_window',
                  Object.assign({{url, title, close: false}}, size));
              open({json.dumps(plain.url)}, 'Plain Size', {{}})
                .then(() => open({json.dumps(narrow.url)}, 'Narrow Size',
                                 {{width: 240, height: 300}}))
                .then((v) => demo.report({{opened: v}}), (e) => demo.report({{opened: String(e)}}));
            }}""")
        self.assertIsNone(self.report_where(lambda r: "opened" in r)["opened"])
        # No size given: 1280 by 760 of page; the narrowest window is 240 wide.
        for game, size in ((plain, {"w": "1280", "h": "760"}), (narrow, {"w": "240", "h": "300"})):
            wait_for(f"the page at {size}", lambda: game.notes and game.notes[-1] == size)

    def open_game_with_button(self, tries):
        """A play window whose game lays a button over itself: each click is the next
        window.open of `tries()` ([url, features] pairs, made when the game page is served;
        a user's gesture must start each), noted on the game server with whether a window
        came back."""
        game = GameServer({"/": lambda: """<!doctype html>
            <button id="b" style="position:fixed;inset:0;width:100%;height:100%">open</button>
            <script>
            const tries = """ + json.dumps(tries()) + """;
            let n = 0;
            document.getElementById('b').onclick = () => {
              const [url, features] = tries[n++];
              const w = window.open(url, '', features);
              if (w && url === 'about:blank') {
                w.document.title = 'Game Popup';
                w.document.body.innerHTML =
                  '<button onclick="window.close()" style="position:fixed;inset:0">x</button>';
              }
              // The pop-up's page has its opener's features (idle callbacks for one).
              fetch('/note?url=' + encodeURIComponent(url) + '&window=' + (w !== null) +
                    (w ? '&idle=' + typeof w.requestIdleCallback : ''));
            };
            </script>"""})
        self.addCleanup(game.close)
        self.start(f"""
            if (demo.marks().label === 'main') {{
              demo.invoke('game_window', {{url: {json.dumps(game.url)}, title: 'Popup Test',
                                           close: false, width: 400, height: 300}})
                .then((v) => demo.report({{opened: v}}), (e) => demo.report({{opened: String(e)}}));
            }}""")
        self.assertIsNone(self.report_where(lambda r: "opened" in r)["opened"])
        window = wait_for("the play window", lambda: self.window_named("Popup Test"))
        wait_for("the game page", lambda: game.hits.get("/"))
        time.sleep(1)  # the page's script runs after its load began
        return game, window

    def click(self, window, x=200, y=150):
        self.xdotool("windowactivate", "--sync", window)
        self.xdotool("mousemove", "--window", window, x, y, "click", "1")

    def test_game_window_open_without_a_size_or_to_the_engine_gets_no_window(self):
        game, window = self.open_game_with_button(lambda: [
            ["https://news.example.com/story", ""],
            ["http://127.0.0.1:1/", "width=320,height=240"],
            [self.session.engine_url(self.home) + "settings", "width=320,height=240"],
        ])
        self.click(window)
        wait_for("the first window.open", lambda: game.notes[:1])
        self.assertEqual(game.notes[0], {"url": "https://news.example.com/story",
                                         "window": "false"})
        wait_for("the browser", lambda: ["https://news.example.com/story"] in self.opens())
        # A loopback address is no pop-up's: it goes to the browser as well.
        self.click(window)
        wait_for("the second window.open", lambda: game.notes[1:2])
        self.assertEqual(game.notes[1]["window"], "false")
        wait_for("the browser", lambda: ["http://127.0.0.1:1/"] in self.opens())
        # The engine's own pages open nowhere.
        self.click(window)
        wait_for("the third window.open", lambda: game.notes[2:3])
        self.assertEqual(game.notes[2]["window"], "false")
        time.sleep(1)
        self.assertEqual(len(self.opens()), 2)

    def test_sized_window_open_gets_a_popup_that_closes_with_its_page(self):
        game, window = self.open_game_with_button(lambda: [["about:blank", "width=320,height=240"]])
        # The pop-up is titled "Vortle" like the main window: it is the new one of that name.
        before = set(self.window_named("Vortle").split())
        self.click(window)
        wait_for("the window.open", lambda: game.notes[:1])
        self.assertEqual(game.notes[0], {"url": "about:blank", "window": "true",
                                         "idle": "function"})
        popups = wait_for("the pop-up",
                          lambda: set(self.window_named("Vortle").split()) - before)
        self.assertEqual(len(popups), 1)
        popup = popups.pop()
        # Its page gets 320 by 240; the X window also holds the menu bar above it.
        geometry = self.xdotool("getwindowgeometry", popup)
        width, height = map(int, re.search(r"Geometry: (\d+)x(\d+)", geometry).groups())
        self.assertEqual(width, 320, geometry)
        self.assertTrue(240 <= height <= 240 + 40, geometry)
        self.click(popup, 100, 100)  # its page's window.close()
        wait_for("the pop-up gone", lambda: popup not in self.window_named("Vortle").split())
        self.assertEqual(self.opens(), [])

if __name__ == "__main__":
    unittest.main()
