"""Shell windows on the demo engine: links, frames, window.open, downloads and the error
page's buttons, with a stub `open` on the test's own search path and the test bundle,
which has no stand-ins beside the shell."""

import os
import time
import unittest

from harness import SMOKE_HOLD_MS, EngineTestCase, page_server, run_tool, wait_for

# The default frame of the main window on the session's 1280×800 screen is 1152×704 at
# (64, 48); page windows open 800×600 at the top-left corner. This point lies in "main"
# only.
IN_MAIN_ONLY = (1150, 700)
# A bare spot of a page centred in "main".
MAIN_LEFT_MARGIN = (100, 400)


# A page for another port, reachable on every loopback address, that tells its parent it
# loaded.
FRAME_PAGE = b"<!doctype html><script>parent.postMessage(location.href, '*');</script>"


class NavigationTest(EngineTestCase):
    def setUp(self):
        super().setUp()
        self.open_stub = self.session.recording_stub("open")

    def start(self, settings):
        self.session.engine_settings(self.home, settings)
        return self.session.start_shell(self.home, smoke=True, hold_ms=SMOKE_HOLD_MS,
                                        bundle="e2e", path=[self.open_stub.folder])

    def opens(self):
        return self.open_stub.runs()

    def wait_for_open(self, args):
        return wait_for(f"open {args}", lambda: args in self.opens())

    def xdotool(self, *args):
        self.session.xdotool(*args)

    def click(self, point):
        self.xdotool("mousemove", *point, "click", "1")

    def test_link_to_another_origin_goes_to_the_browser_and_the_window_stays(self):
        shell = self.start({"testScript": """
            if (location.hostname === '127.0.0.1' && location.pathname === '/') {
              const away = document.createElement('a');
              away.href = 'http://localhost:' + location.port + '/links';
              document.body.appendChild(away);
              away.click();
              setTimeout(async () => {
                // Reported before the page leaves, or the navigation may cancel the report.
                await demo.report({stayed: location.href});
                const here = document.createElement('a');
                here.href = '/links';
                document.body.appendChild(here);
                here.click();
              }, 1500);
            } else {
              demo.report({arrived: location.href});
            }"""})
        shell.wait_for_line("loaded ")
        engine = self.session.engine_url(self.home)
        port = engine.rsplit(":", 1)[1].rstrip("/")
        self.wait_for_open([f"http://localhost:{port}/links"])
        stayed = self.report_where(lambda r: "stayed" in r)
        self.assertEqual(stayed["stayed"], engine)
        # A link of the engine's own origin loads in place.
        arrived = self.report_where(lambda r: "arrived" in r)
        self.assertEqual(arrived["arrived"], engine + "links")
        self.assertEqual(self.opens(), [[f"http://localhost:{port}/links"]])

    def test_frames_from_loopback_servers_load_others_go_to_the_browser(self):
        frames = page_server(FRAME_PAGE, host="0.0.0.0")
        self.addCleanup(frames.close)
        loopback = f"http://127.0.0.1:{frames.port}/frame.html"
        elsewhere = f"http://127.0.0.2:{frames.port}/frame.html"  # not a loopback address here
        shell = self.start({"testScript": f"""
            if (location.pathname === '/') {{
              addEventListener('message', (e) => demo.report({{frame: String(e.data)}}));
              for (const src of ['{loopback}', '{elsewhere}']) {{
                const frame = document.createElement('iframe');
                frame.src = src;
                document.body.appendChild(frame);
              }}
            }}"""})
        shell.wait_for_line("loaded ")
        report = self.report_where(lambda r: "frame" in r)
        self.assertEqual(report["frame"], loopback)
        self.wait_for_open([elsewhere])
        time.sleep(1)
        self.assertEqual([r["frame"] for r in self.reports_with("frame")], [loopback])
        self.assertEqual(self.opens(), [[elsewhere]])

    def test_a_link_whose_server_resets_leaves_the_page_and_its_state(self):
        # The page follows a link of the engine's origin whose server drops the
        # connection; once the engine has seen it, the page reports what it kept and
        # moves on to another of the engine's pages.
        shell = self.start({"testScript": """
            if (location.pathname === '/') {
              window.kept = 'state of the first page';
              const link = document.createElement('a');
              link.href = '/reset';
              document.body.appendChild(link);
              link.click();
              const poll = setInterval(async () => {
                const reports = await (await fetch('/reports')).json();
                if (!reports.some((r) => r.reset)) return;
                clearInterval(poll);
                await demo.report({kept: window.kept, at: location.href});
                location.assign('/links');
              }, 100);
            }"""})
        first = shell.wait_for_line("loaded ")
        engine = self.session.engine_url(self.home)
        self.assertEqual(first, "loaded " + engine)
        # No error page in between.
        self.assertEqual(shell.wait_for_line("loaded "), "loaded " + engine + "links")
        report = self.report_where(lambda r: "kept" in r)
        self.assertEqual(report, {"kept": "state of the first page", "at": engine})

    def test_a_reload_once_the_engine_has_gone_shows_the_error_page(self):
        shell = self.start({"testScript": """
            const poll = setInterval(() => fetch('/ping').catch(() => {
              clearInterval(poll);
              location.reload();
            }), 100);"""})
        first = shell.wait_for_line("loaded ")
        engine = self.session.engine_url(self.home)
        self.assertEqual(first, "loaded " + engine)
        run_tool(self.home, "stop", "--no-start")
        line = shell.wait_for_line("loaded ")
        self.assertTrue(line.startswith("loaded vortle://localhost/index.html?error="), line)
        self.assertTrue(line.endswith("&lang=en"), line)

    def test_window_open_of_the_engine_opens_numbered_page_windows(self):
        # Every engine page reports its view's label and lays a button over itself that
        # opens a page of the engine (window.open needs a user's click).
        shell = self.start({"testScript": """
            demo.report({label: demo.marks().label, url: location.href});
            const button = document.createElement('button');
            button.style.cssText = 'position:fixed;inset:0;width:100%;height:100%;z-index:9999';
            button.onclick = () => window.open('/settings?from=' + demo.marks().label);
            document.body.appendChild(button);"""})
        shell.wait_for_line("loaded ")
        engine = self.session.engine_url(self.home)
        self.report_where(lambda r: r.get("label") == "main")
        for n in range(2):
            self.click(IN_MAIN_ONLY)
            report = self.report_where(lambda r: r.get("label") == f"page-{n}")
            self.assertEqual(report["url"], engine + "settings?from=main")
        self.assertEqual(self.opens(), [])

    def test_a_download_lands_in_downloads_under_a_free_name_and_is_revealed(self):
        # The page downloads once when it loads and again at each click.
        shell = self.start({"testScript": """
            if (location.pathname === '/') {
              const download = () => {
                const a = document.createElement('a');
                a.href = '/download/report.pdf';
                document.body.appendChild(a);
                a.click();
              };
              const button = document.createElement('button');
              button.style.cssText = 'position:fixed;inset:0;width:100%;height:100%;z-index:9999';
              button.onclick = download;
              document.body.appendChild(button);
              download();
              demo.report({ready: true});
            }"""})
        shell.wait_for_line("loaded ")
        downloads = os.path.join(self.session.home, "Downloads")
        first = os.path.join(downloads, "report.pdf")
        self.wait_for_open(["-R", first])
        with open(first, "rb") as f:
            self.assertTrue(f.read().startswith(b"%PDF-1.4"))
        self.click(IN_MAIN_ONLY)
        second = os.path.join(downloads, "report 2.pdf")
        self.wait_for_open(["-R", second])
        self.assertTrue(os.path.isfile(second))
        self.assertEqual(self.opens(), [["-R", first], ["-R", second]])

    def press_first_button(self):
        # A click on the page's bare margin gives it the keyboard; Tab reaches the first
        # visible button.
        self.click(MAIN_LEFT_MARGIN)
        time.sleep(0.3)
        self.xdotool("key", "Tab")
        time.sleep(0.3)
        self.xdotool("key", "Return")

    def test_try_again_brings_the_engine_once_it_works(self):
        shell = self.start({"refuse": "The demo engine refuses for now."})
        line = shell.wait_for_line("loaded ")
        self.assertTrue(line.startswith("loaded vortle://localhost/index.html?"), line)
        self.session.engine_settings(self.home, {})
        self.press_first_button()
        line = shell.wait_for_line("loaded ")
        self.assertEqual(line, "loaded " + self.session.engine_url(self.home))
        self.assertTrue(shell.running())  # the exit request between the windows was refused
        self.assertEqual(self.session.engine_calls(self.home),
                         [["status", "--json"], ["status", "--json"],
                          ["open", "--no-browser", "--json"]])

    def test_stop_other_engine_and_launch_stops_first(self):
        shell = self.start({"jobsRunning": 2, "runtime": "/elsewhere/node"})
        line = shell.wait_for_line("loaded ")
        self.assertIn("&stop=1", line)
        self.session.engine_settings(self.home, {})
        self.press_first_button()
        line = shell.wait_for_line("loaded ")
        self.assertEqual(line, "loaded " + self.session.engine_url(self.home))
        # No engine ran, so the stop failed; the start went on.
        self.assertEqual(self.session.engine_calls(self.home),
                         [["status", "--json"], ["stop", "--no-start", "--json"],
                          ["status", "--json"], ["open", "--no-browser", "--json"]])


if __name__ == "__main__":
    unittest.main()
