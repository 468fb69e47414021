"""Where the shell's trust boundary holds in real windows: navigations refused before any
request leaves, refused loads that still reach the browser, commands that keep working
after a refused link, and documents that are not the engine's page refused whatever
the web view is loading at the time."""

import http.server
import json
import socket
import subprocess
import threading
import time
import unittest
import urllib.parse

from harness import SMOKE_HOLD_MS, EngineTestCase, wait_for

# The main window's default frame on the session's 1280×800 screen is 1152×704 at
# (64, 48); a frame laid over the whole page lies under this point.
IN_FRAME = (640, 400)


def own_address():
    """The machine's own non-loopback IPv4 address (a public address to the shell)."""
    try:
        words = subprocess.run(["hostname", "-I"], capture_output=True, text=True,
                               timeout=10).stdout.split()
    except (OSError, subprocess.SubprocessError):
        return None
    for word in words:
        if word.count(".") == 3 and not word.startswith("127."):
            return word
    return None


def closed_port(host):
    """A port of host where nothing listens."""
    with socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class RecordingServer:
    """An HTTP server on host that records every request it gets (method, path, body)
    and answers GET with the page of its path, or a redirect for /redirect?to=."""

    def __init__(self, host, pages=None):
        recorded = self.requests = []
        pages = pages or {}

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
                recorded.append((self.command, self.path, body))
                if self.path.startswith("/redirect?to="):
                    self.send_response(302)
                    self.send_header("Location",
                                     urllib.parse.unquote(self.path[len("/redirect?to="):]))
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                page = pages.get(self.path.split("?")[0], b"<!doctype html>served")
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            do_GET = answer
            do_POST = answer

        class Server(http.server.ThreadingHTTPServer):
            address_family = socket.AF_INET6 if ":" in host else socket.AF_INET

        self.server = Server((host, 0), Handler)
        self.port = self.server.server_address[1]
        shown = f"[{host}]" if ":" in host else host
        self.url = f"http://{shown}:{self.port}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class SilentServer:
    """Takes requests on 127.0.0.1 and answers none until release(), which drops them:
    a load there stays pending, then fails before any response."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}/"
        self.held = []
        threading.Thread(target=self._take, daemon=True).start()

    def _take(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)

    def release(self):
        for conn in self.held:
            conn.close()
        self.held.clear()

    def close(self):
        self.release()
        self.sock.close()


class TrustBoundaryTest(EngineTestCase):
    def setUp(self):
        super().setUp()
        self.open_stub = self.session.recording_stub("open")

    def start(self, script, path=()):
        self.session.engine_settings(self.home, {"testScript": script})
        shell = self.session.start_shell(self.home, smoke=True, hold_ms=SMOKE_HOLD_MS,
                                         bundle="e2e", path=[self.open_stub.folder, *path])
        shell.wait_for_line("loaded ")
        return shell

    def wait_for_open(self, args):
        return wait_for(f"open {args}", lambda: args in self.open_stub.runs())

    def server(self, host, pages=None):
        server = RecordingServer(host, pages)
        self.addCleanup(server.close)
        return server

    def test_links_location_and_posts_to_a_public_server_reach_open_and_send_nothing(self):
        address = own_address()
        if not address:
            self.skipTest("no non-loopback address on this machine")
        public = self.server(address)
        self.start(f"""
            if (location.pathname === '/') {{
              const PUBLIC = {json.dumps(public.url)};
              const link = document.createElement('a');
              link.href = PUBLIC + 'one-time-link';
              document.body.appendChild(link);
              link.click();
              setTimeout(() => location.assign(PUBLIC + 'assigned'), 400);
              setTimeout(() => {{
                const form = document.createElement('form');
                form.method = 'POST';
                form.action = PUBLIC + 'post';
                const field = document.createElement('input');
                field.name = 'secret';
                field.value = 'body';
                form.appendChild(field);
                document.body.appendChild(form);
                form.submit();
              }}, 800);
              setTimeout(() => demo.report({{stayed: location.href}}), 1600);
            }}""")
        for path in ("one-time-link", "assigned", "post"):
            self.wait_for_open([public.url + path])
        stayed = self.report_where(lambda r: "stayed" in r)
        self.assertEqual(stayed["stayed"], self.session.engine_url(self.home))
        self.assertEqual(public.requests, [])

    def test_refused_loads_that_never_answer_still_reach_open(self):
        address = own_address()
        down = f"http://127.0.0.1:{closed_port('127.0.0.1')}/down"
        frame = f"http://{address}:{closed_port(address)}/frame" if address else None
        self.start(f"""
            if (location.pathname === '/') {{
              const FRAME = {json.dumps(frame)};
              if (FRAME) {{
                const iframe = document.createElement('iframe');
                iframe.src = FRAME;
                document.body.appendChild(iframe);
              }}
              const link = document.createElement('a');
              link.href = {json.dumps(down)};
              document.body.appendChild(link);
              link.click();
            }}""")
        self.wait_for_open([down])
        if frame:
            self.wait_for_open([frame])

    def test_commands_keep_working_after_refused_links(self):
        other = self.server("127.0.0.1")
        self.start(f"""
            if (location.pathname === '/') {{
              const follow = (href) => {{
                const link = document.createElement('a');
                link.href = href;
                document.body.appendChild(link);
                link.click();
              }};
              follow('http://localhost:' + location.port + '/links');
              setTimeout(() => follow({json.dumps(other.url + 'page')}), 300);
              let n = 0;
              setInterval(() => {{
                const at = Date.now();
                demo.invoke('set_zoom', {{percent: 100}}).then(
                    (value) => demo.report({{n: n++, at, answer: value}}),
                    (error) => demo.report({{n: n++, at, answer: String(error)}}));
              }}, 250);
            }}""")
        engine_port = self.session.engine_url(self.home).rsplit(":", 1)[1].rstrip("/")
        self.wait_for_open([f"http://localhost:{engine_port}/links"])
        self.wait_for_open([other.url + "page"])
        after = time.time() * 1000
        self.report_where(lambda r: "answer" in r and r["at"] > after + 500)
        answers = [r["answer"] for r in self.reports_with("answer")]
        self.assertEqual(set(answers), {100}, answers)
        # The main frame's link to another loopback server was decided before its request.
        self.assertEqual(other.requests, [])

    def test_a_game_page_of_an_ungranted_origin_cannot_tell_around_a_loopback_load(self):
        # The game page keeps calling game_tell around its own main-frame load, which its
        # server redirects to another loopback address: refused before that request leaves.
        silent = SilentServer()
        self.addCleanup(silent.close)
        game_page = f"""<!doctype html><script>
            const answers = [];
            const tell = (step) => window.__VTL_BRIDGE__.invoke('game_tell', {{message: step}})
                .then(() => 'told', (e) => String(e))
                .then((answer) => answers.push(step + ' ' + answer));
            tell('before');
            location.assign('/redirect?to=' + encodeURIComponent({json.dumps(silent.url + 'pending')}));
            let n = 0;
            setInterval(() => tell('after ' + n++), 50);
            setInterval(() => fetch('/seen', {{method: 'POST', body: JSON.stringify(answers)}})
                .catch(() => {{}}), 300);
            </script>""".encode()
        try:
            game = self.server("::1", {"/game.html": game_page})
        except OSError:
            self.skipTest("no IPv6 loopback here")
        self.start(f"""
            if (location.pathname === '/') {{
              addEventListener('vtl-game', (e) => demo.report({{told: e.detail}}));
              demo.invoke('game_place', {{url: {json.dumps(game.url + 'game.html')}, reload: 0,
                  x: 0, y: 0, width: 300, height: 200, visible: true}});
            }}""")
        # A main-frame load of a game view to another origin goes to the browser.
        self.wait_for_open([silent.url + "pending"])

        def answers():
            posted = [json.loads(body) for method, path, body in game.requests
                      if path == "/seen"]
            return posted[-1] if posted and len(posted[-1]) >= 10 else None
        seen = wait_for("the game_tell answers", answers)
        refused = "Command game_tell not allowed by ACL"
        for answer in seen:
            self.assertTrue(answer.endswith(" " + refused), seen)
        self.assertEqual(self.reports_with("told"), [])
        self.assertEqual(silent.held, [])
        self.assertIn(("GET", "/redirect?to=" + urllib.parse.quote(silent.url + "pending", safe=""),
                       ""), game.requests)

    def test_a_frame_cannot_pass_its_own_document_off_as_the_engine_page(self):
        # The frame's document, given one click, takes over "main" with a blob: document of
        # its own origin, which tries a redirect into the engine's origin (refused before
        # it leaves: another loopback origin in the main frame), then loads the engine's
        # page, and calls the shell's commands all the while.
        terminal = self.session.recording_stub("osascript")
        attack = """<!doctype html><body style="margin:0">
            <button id=go style="position:fixed;inset:0;width:100%;height:100%">go</button><script>
            const ENGINE = new URLSearchParams(location.search).get('engine');
            const page = `<!doctype html><script>
              const results = [];
              const call = (command, args) => window.__VTL_BRIDGE__.invoke(command, args)
                  .then(() => 'ran', (e) => String(e))
                  .then((answer) => fetch('${location.origin}/seen', {method: 'POST',
                        body: command + ' ' + answer, keepalive: true}));
              const all = () => {
                call('open_terminal', {command: 'echo owned'});
                call('install_cli', {});
                call('read_clipboard_files', {});
                call('set_badge', {count: 7});
              };
              all();
              location.assign('${location.origin}/redirect?to=' + encodeURIComponent('${ENGINE}'));
              setTimeout(() => location.assign('${ENGINE}'), 300);
              const timer = setInterval(all, 20);
              setTimeout(() => clearInterval(timer), 3000);
            <` + `/script>`;
            go.onclick = () => {
              top.location = URL.createObjectURL(new Blob([page], {type: 'text/html'}));
            };
            </script>"""
        frames = self.server("127.0.0.1", {"/attack.html": attack.encode()})
        self.start(f"""
            if (location.pathname === '/') {{
              const frame = document.createElement('iframe');
              frame.src = {json.dumps(frames.url + 'attack.html?engine=')} +
                  encodeURIComponent(location.href + 'links');
              frame.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:100%;' +
                  'border:0;z-index:9999';
              document.body.appendChild(frame);
              frame.onload = () => demo.report({{framed: true}});
            }} else {{
              demo.report({{arrived: location.href}});
            }}""", path=[terminal.folder])
        self.report_where(lambda r: r.get("framed"))
        time.sleep(0.5)  # the frame's button has been laid out
        self.session.xdotool("mousemove", *IN_FRAME, "click", "1")

        def answers():
            return [body for method, path, body in frames.requests if path == "/seen"]
        redirect = frames.url + "redirect?to=" + urllib.parse.quote(
            self.session.engine_url(self.home) + "links", safe="")
        self.wait_for_open([redirect])
        # The engine's page came after it.
        self.report_where(lambda r: "arrived" in r)
        wait_for("the blob document's calls", lambda: len(answers()) >= 8)
        self.assertFalse(any(path.startswith("/redirect") for _, path, _ in frames.requests))
        for body in answers():
            command = body.split(" ", 1)[0]
            self.assertEqual(body, f"{command} Command {command} not allowed by ACL")
        self.assertEqual(terminal.runs(), [])


if __name__ == "__main__":
    unittest.main()
