"""Shell commands from the engine's pages in the real shell: zoom, the badge from two
windows, refusals for frames and foreign documents, the menu's zoom items, and a
terminal through the bundle's osascript stand-in."""

import re
import subprocess
import tempfile
import threading
import time
import unittest

from harness import EngineTestCase, page_server, wait_for

# The main window's default frame on the session's 1280×800 screen is 1152×704 at
# (64, 48); page windows open 800×600 at the top-left corner. The first point lies in
# "main" only, the second in a page window only.
IN_MAIN_ONLY = (1150, 700)
IN_PAGE_ONLY = (30, 300)

# Lays a button over the main page that opens a page window of the engine at a click
# (window.open needs the user's gesture).
OPEN_PAGE_BUTTON = """
  const button = document.createElement('button');
  button.style.cssText = 'position:fixed;inset:0;width:100%;height:100%;z-index:9999;opacity:0';
  button.onclick = () => window.open('/settings');
  document.body.appendChild(button);
"""

# A page for another loopback port that tries the shell's bridge from inside a frame and
# posts what it found to its parent.
FRAME_PAGE = b"""<!doctype html><script>
      const seen = {frame: location.href, own: typeof window.__VTL_BRIDGE__};
      try { seen.parent = typeof parent.__VTL_BRIDGE__; } catch (e) { seen.parent = e.name; }
      try {
        parent.__VTL_BRIDGE__.invoke('set_zoom', {percent: 200});
        seen.call = 'made';
      } catch (e) { seen.call = e.name; }
      parent.postMessage(seen, '*');
    </script>"""


class BadgeMonitor:
    """The dock badge as docks see it: the LauncherEntry signals on the session bus."""

    def __init__(self, session):
        self.lines = []
        self.proc = subprocess.Popen(
            ["dbus-monitor", "--address", session.dbus_address,
             "type='signal',interface='com.canonical.Unity.LauncherEntry'"],
            env=session.base_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        self.reader = threading.Thread(target=self._pump, daemon=True)
        self.reader.start()

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def badges(self):
        """One entry per Update signal: the count shown, or None for no badge."""
        text = "\n".join(self.lines)
        updates = []
        for signal in text.split("member=Update")[1:]:
            count = re.search(r'string "count"\s+variant\s+int64 (\d+)', signal)
            visible = re.search(r'string "count-visible"\s+variant\s+boolean (\w+)', signal)
            if count and visible:
                updates.append(int(count.group(1)) if visible.group(1) == "true" else None)
        return updates

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.reader.join(10)
        self.proc.stdout.close()


class CommandsTest(EngineTestCase):
    def start(self, script, bundle="e2e", path=None, env=None):
        return self.start_script(script, bundle=bundle, path=path, env=env)

    def click(self, point):
        self.session.xdotool("mousemove", *point, "click", "1")

    def key(self, keys):
        self.session.xdotool("key", keys)

    def test_set_zoom_answers_the_step_and_a_frame_cannot_call(self):
        frames = page_server(FRAME_PAGE)
        self.addCleanup(frames.close)
        self.start(f"""
            if (demo.marks().label === 'main' && location.pathname === '/') {{
              const before = innerWidth;
              const zooms = [];
              addEventListener('vtl-zoom', (e) => zooms.push(e.detail));
              demo.invoke('set_zoom', {{percent: 130}}).then((reply) => {{
                setTimeout(() => demo.report({{zoom: reply, zooms, before, after: innerWidth}}),
                           500);
              }}, (error) => demo.report({{zoom: 'failed: ' + error}}));
              addEventListener('message', (e) => {{
                if (e.data && e.data.frame) demo.report(e.data);
              }});
              const frame = document.createElement('iframe');
              frame.src = 'http://127.0.0.1:{frames.port}/probe';
              document.body.appendChild(frame);
            }}""")
        zoom = self.report_where(lambda r: "zoom" in r)
        self.assertEqual(zoom["zoom"], 125)
        self.assertEqual(zoom["zooms"], [{"percent": 125}])
        # The page's own layout width shrinks by the zoom factor.
        self.assertAlmostEqual(zoom["after"] * 1.25, zoom["before"], delta=2)

        frame = self.report_where(lambda r: "frame" in r)
        self.assertEqual(frame["own"], "undefined")
        self.assertEqual(frame["parent"], "SecurityError")
        self.assertEqual(frame["call"], "SecurityError")
        time.sleep(1)
        self.assertEqual(len(self.reports_with("zoom")), 1)

    def test_documents_that_are_no_engine_page_are_refused(self):
        # The main page replaces itself with a document of its own making; that document
        # has the bridge but no page of the engine's origin.
        self.start("""
            if (location.protocol === 'http:' && location.pathname === '/') {
              const page = '<!doctype html><script>' +
                'const report = (v) => fetch("' + location.origin + '/report", ' +
                '{method: "POST", body: JSON.stringify(v)});' +
                'window.__VTL_BRIDGE__.invoke("set_zoom", {percent: 130}).then(' +
                '(r) => report({foreign: location.protocol, reply: r}),' +
                '(e) => report({foreign: location.protocol, error: String(e)}));' +
                '<\\/script>';
              location.href = URL.createObjectURL(new Blob([page], {type: 'text/html'}));
            }""")
        refused = self.report_where(lambda r: "foreign" in r)
        self.assertEqual(refused, {"foreign": "blob:",
                                   "error": "Command set_zoom not allowed by ACL"})

    def test_the_badge_shows_the_largest_count_of_two_windows(self):
        badges = BadgeMonitor(self.session)
        self.addCleanup(badges.close)
        # main reports 3; the page window 5, then 0, then 7, and closes its window
        # (a page's own window.close() closes nothing in a page window).
        self.start("""
            const label = demo.marks().label;
            const badge = (count) => demo.invoke('set_badge', {count}).then(
                (reply) => demo.report({label, count, reply}),
                (error) => demo.report({label, count, error: String(error)}));
            const later = (ms) => new Promise((done) => setTimeout(done, ms));
            if (label === 'main') {
              badge(3);
            """ + OPEN_PAGE_BUTTON + """
            } else {
              (async () => {
                await badge(5); await later(500);
                await badge(0); await later(500);
                await badge(7); await later(500);
                demo.invoke('plugin:window|close', {label});
              })();
            }""")
        self.report_where(lambda r: r.get("label") == "main" and r.get("count") == 3)
        self.click(IN_MAIN_ONLY)
        self.report_where(lambda r: r.get("label") == "page-0" and r.get("count") == 7)
        wait_for("the badge after page-0 closed", lambda: len(badges.badges()) >= 5)
        self.assertEqual(badges.badges(), [3, 5, 3, 7, 3])
        for report in self.reports_with("count"):
            self.assertIsNone(report["reply"], report)

    def test_the_menus_zoom_items_reach_every_shell_window(self):
        self.start("""
            const label = demo.marks().label;
            addEventListener('vtl-zoom', (e) => demo.report({label, zoom: e.detail.percent}));
            demo.report({label, ready: true});
            if (label === 'main') {""" + OPEN_PAGE_BUTTON + "}")
        self.report_where(lambda r: r.get("label") == "main" and r.get("ready"))
        self.click(IN_MAIN_ONLY)
        self.report_where(lambda r: r.get("label") == "page-0" and r.get("ready"))
        time.sleep(0.5)
        self.click(IN_PAGE_ONLY)  # the keys go to the page window
        # Ctrl++ and the keypad's + and - zoom too, as in every browser here.
        steps = (("ctrl+equal", 110), ("ctrl+shift+equal", 125), ("ctrl+KP_Add", 150),
                 ("ctrl+minus", 125), ("ctrl+KP_Subtract", 110), ("ctrl+0", 100))
        for keys, percent in steps:
            self.key(keys)
            for label in ("main", "page-0"):
                self.report_where(lambda r, label=label, percent=percent:
                            r.get("label") == label and r.get("zoom") == percent)
        zooms = {label: [r["zoom"] for r in self.reports_with("zoom") if r["label"] == label]
                 for label in ("main", "page-0")}
        percents = [percent for _, percent in steps]
        self.assertEqual(zooms, {"main": percents, "page-0": percents})

    def test_open_terminal_runs_a_plain_command_in_the_desktops_terminal(self):
        # The bundle's osascript stand-in hands the command to the terminal emulator.
        terminal = self.session.recording_stub("x-terminal-emulator")
        self.start("""
            if (location.pathname === '/') {
              const run = (command) => demo.invoke('open_terminal', {command}).then(
                  (reply) => demo.report({command, reply}),
                  (error) => demo.report({command, error: String(error)}));
              run(' ls -la ').then(() => run('ls; rm -rf ~'));
            }""", bundle="real", path=[terminal.folder])
        refused = self.report_where(lambda r: r.get("command") == "ls; rm -rf ~")
        self.assertEqual(refused["error"], "Only a plain command opens in a terminal.")
        self.assertEqual(self.report_where(lambda r: r.get("command") == " ls -la ")["reply"], None)
        wait_for("the terminal", terminal.runs)
        time.sleep(0.5)
        self.assertEqual(terminal.runs(), [["-e", "sh", "-c", 'eval "$1"; exec "${SHELL:-sh}"',
                                            "sh", "ls -la"]])

    def test_without_a_terminal_or_settings_program_the_commands_answer_the_start_error(self):
        # The stand-ins find neither program on this search path, and fail as osascript and
        # open fail; the commands answer their start error.
        empty = tempfile.TemporaryDirectory()
        self.addCleanup(empty.cleanup)
        self.start("""
            if (location.pathname === '/') {
              const run = (name, command, args) => demo.invoke(command, args).then(
                  (reply) => demo.report({name, reply}),
                  (error) => demo.report({name, error: String(error)}));
              run('terminal', 'open_terminal', {command: 'ls'})
                  .then(() => run('settings', 'open_notification_settings', {}));
            }""", bundle="real", env={"PATH": empty.name})
        for name in ("terminal", "settings"):
            answer = self.report_where(lambda r, name=name: r.get("name") == name)
            self.assertEqual(answer.get("error"), "No such file or directory", answer)


if __name__ == "__main__":
    unittest.main()
