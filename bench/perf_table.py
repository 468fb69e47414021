#!/usr/bin/python3
"""The shell against bare WebKitGTK programs doing the same work, one table in one run.

    cmake --build build --target desktop_bundle bench_bare_window bench_bare_page \\
        framework_gtk_bridge_bench
    python3 bench/perf_table.py [--build build] [--pairs 11]

Starts an Xvfb with openbox, a D-Bus session bus and a loopback page server of its own;
the shell's engine is a `vtl` that answers at once with the server's address (VTL_BIN),
and the shell runs in smoke mode. Shell and bare alternate in every pair (one warm-up
pair is not counted), so that a busy machine slows both alike:

- start-up: process start to the "loaded " line, bench_bare_window against the shell;
  the UI process's peak RSS (VmHWM) with the page loaded; the shell with an 11 MB
  "ui.json" against the shell without one;
- round trips: one shell and one bench_bare_page stay up, and their pages run batches of
  the same calls in turn, one at a time or many in flight (the shell's commands through
  the page bridge, the bare page's through a script message answered at once; for the
  empty clipboard the bare page first asks the clipboard's owner for its targets, as the
  shell must; for pasted files it does a plain program's whole job: asks for the
  uri-list, reads and encodes each file and answers the same array of files);
- windows: a click on the page opens 16 windows; from the click's arrival on the page to
  the last of the 16 pages' load events, both read from the pages' clocks;
- the framework bridge itself: framework_gtk_bridge_bench on the same display.

Prints min / median / max of each side, the ratio of the medians and the row's target.
Targets live here, never in timed tests.
"""

import argparse
import http.server
import json
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup_memory as sm  # noqa: E402

REPO = sm.REPO
WINDOWS = 16
CLIPBOARD_FILE_BYTES = 10 * 1024 * 1024
BIG_PASTE = [16 * 1024 * 1024] * 3  # 48 MiB in all, each file within the 20 MiB limit
TASK_FLIGHTS = [(10, 50), (100, 10), (1000, 2)]  # calls in flight, batches timed together


def base64_size(n):
    return (n + 2) // 3 * 4

PAGE = r"""<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body style="margin:0"><button id="open" style="position:fixed;inset:0;width:100%;height:100%">
open</button><script>
'use strict';
const bridge = window.__VTL_BRIDGE__;
const who = bridge ? 'shell' : 'bare';
// The shell's command and the bare page's message of the same answer.
function call(command, args, bare) {
  return bridge ? bridge.invoke(command, args)
                : window.webkit.messageHandlers.bench.postMessage(bare);
}
const CALLS = {
  set_badge: () => call('set_badge', {count: 3}, 'null'),
  game_window: () => call('game_window', {url: 'http://127.0.0.1:9/game/', title: 'none',
                                          close: true}, 'null'),
  clipboard_empty: () => call('read_clipboard_files', {}, 'array'),
  clipboard_files: () => call('read_clipboard_files', {}, 'files'),
  is_maximized: () => call('plugin:window|is_maximized', {}, 'null'),
};
function size(answer) {
  if (Array.isArray(answer)) return answer.reduce((n, f) => n + f.base64.length, 0);
  return typeof answer === 'string' ? answer.length : 0;
}
let windows = null;
document.getElementById('open').addEventListener('click', () => {
  if (!windows) return;
  const job = windows;
  windows = null;
  // Both sides' clocks start here, when the click has reached the page.
  window.clickedAt = performance.timeOrigin + performance.now();
  for (let i = 0; i < job.n; i++) {
    window.open('/child?who=' + who + '&batch=' + job.batch + '&i=' + i, '_blank',
                'width=800,height=600');
  }
});
async function run(job) {
  const f = CALLS[job.what];
  if (job.kind === 'sequence') {
    // The page's clock ticks in whole milliseconds: a batch is timed, not each call.
    let bytes = 0;
    const t0 = performance.now();
    for (let i = 0; i < job.n; i++) bytes = size(await f());
    return {times: [(performance.now() - t0) / job.n], bytes};
  }
  if (job.kind === 'flight') {
    // Batches one after another, timed together: a batch lasts a few clock ticks.
    const t0 = performance.now();
    for (let r = 0; r < job.rounds; r++) await Promise.all(Array.from({length: job.n}, () => f()));
    return {times: [(performance.now() - t0) / job.rounds]};
  }
  if (job.kind === 'windows') {
    windows = job;
    return {armed: true};
  }
  return {};
}
async function loop() {
  for (;;) {
    const job = await (await fetch('/next?who=' + who)).json();
    if (job.kind === 'done') return;
    let result;
    try {
      result = await run(job);
    } catch (e) {
      result = {error: String(e)};
    }
    await fetch('/result?who=' + who, {method: 'POST', body: JSON.stringify(result)});
  }
}
if (location.search.includes('mode=bench')) loop();
</script></body></html>
"""

CHILD = r"""<!doctype html><html><head><meta charset="utf-8"><title>child</title></head>
<body><p>child</p><script>
'use strict';
addEventListener('load', async () => {
  const took = performance.timeOrigin + performance.now() - opener.clickedAt;
  await fetch('/child-loaded' + location.search + '&took=' + took);
  const bridge = window.__VTL_BRIDGE__;
  if (bridge) bridge.invoke('plugin:window|close', {}).catch(() => {});
  else window.close();
});
</script></body></html>
"""


class Server:
    """The page server and the pages' job queues."""

    def __init__(self):
        self.jobs = {"shell": queue.Queue(), "bare": queue.Queue()}
        self.results = {"shell": queue.Queue(), "bare": queue.Queue()}
        self.children = {}
        self.children_lock = threading.Condition()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def send(self, body, kind="text/html; charset=utf-8"):
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                query = dict(urllib.parse.parse_qsl(url.query))
                if url.path == "/":
                    self.send(PAGE)
                elif url.path == "/child":
                    self.send(CHILD)
                elif url.path == "/child-loaded":
                    with owner.children_lock:
                        key = (query.get("who"), query.get("batch"))
                        owner.children.setdefault(key, []).append(float(query["took"]))
                        owner.children_lock.notify_all()
                    self.send("{}", "application/json")
                elif url.path == "/next":
                    try:
                        job = owner.jobs[query.get("who", "")].get(timeout=600)
                    except (KeyError, queue.Empty):
                        job = {"kind": "done"}
                    self.send(json.dumps(job), "application/json")
                else:
                    self.send_error(404)

            def do_POST(self):
                url = urllib.parse.urlsplit(self.path)
                query = dict(urllib.parse.parse_qsl(url.query))
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                self.send("{}", "application/json")
                if query.get("who") in owner.results:
                    owner.results[query["who"]].put(json.loads(body))

        class Quiet(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # a page that went away mid-answer

        self.httpd = Quiet(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def run(self, who, job, timeout=120):
        self.jobs[who].put(job)
        try:
            result = self.results[who].get(timeout=timeout)
        except queue.Empty:
            raise sm.BenchError(f"the {who} page did not finish {job}") from None
        if "error" in result:
            raise sm.BenchError(f"the {who} page failed {job}: {result['error']}")
        return result

    def wait_children(self, who, batch, count, timeout=60):
        key = (who, str(batch))
        deadline = time.monotonic() + timeout
        with self.children_lock:
            while len(self.children.get(key, [])) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise sm.BenchError(f"{who}: {len(self.children.get(key, []))} of {count} "
                                        "windows loaded")
                self.children_lock.wait(left)
            return max(self.children[key])  # ms from the click to the last child's load

    def stop(self):
        for q in self.jobs.values():
            for _ in range(4):
                q.put({"kind": "done"})
        self.httpd.shutdown()


# --- helpers -----------------------------------------------------------------------

def peak_rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def write_stub_vtl(path, url):
    reply = json.dumps({"ok": True, "result": {"data": {"url": url}}})
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' '{reply}'\n")
    os.chmod(path, 0o755)


def write_big_ui_json(path, size):
    """A "ui.json" of about `size` bytes: many settings of the engine's web UI."""
    values = {"vtl.language": "en", "vtl.appIcon": "black", "vtl.appearance": "system"}
    blob = "x" * 200
    i = 0
    text_size = 0
    while text_size < size:
        values[f"ui.recent.{i:06d}"] = {"title": f"item {i}", "note": blob, "n": i}
        text_size += 260
        i += 1
    with open(path, "w") as f:
        json.dump({"version": 1, "values": values}, f)


class Shell:
    """One smoke-mode shell, started and watched like startup_memory's runs."""

    def __init__(self, shell, env, log, hold_ms=600000):
        env = dict(env, VTL_DESKTOP_SMOKE="1", VTL_DESKTOP_SMOKE_HOLD=str(hold_ms))
        self.program = sm.Program([shell], env, log)

    def loaded(self):
        try:
            return self.program.wait_for_line("loaded ")[1]
        except sm.BenchError as e:
            raise sm.BenchError(f"{e}\n(is another vortle-desktop running on this display?)")


def start_run(argv_or_shell, env, log, is_shell, hold_s):
    """(ms to "loaded ", peak RSS kB of the UI process) of one start."""
    if is_shell:
        s = Shell(argv_or_shell, env, log)
        program = s.program
        loaded = s.loaded
    else:
        program = sm.Program(argv_or_shell, env, log)
        loaded = lambda: program.wait_for_line("loaded ")[1]  # noqa: E731
    try:
        at = loaded()
        time.sleep(hold_s)
        return (at - program.started) * 1000, peak_rss_kb(program.proc.pid)
    finally:
        program.stop()


def find_window(env, pid, name=None):
    argv = ["xdotool", "search", "--onlyvisible", "--pid", str(pid)]
    if name:
        argv += ["--name", name]
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        done = subprocess.run(argv, env=env, capture_output=True, text=True)
        ids = done.stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.1)
    raise sm.BenchError(f"no window of process {pid}")


def click(env, window):
    subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env, check=False,
                   capture_output=True, timeout=20)
    subprocess.run(["xdotool", "mousemove", "--window", window, "300", "300", "click", "1"],
                   env=env, check=True, capture_output=True, timeout=20)


# --- table -------------------------------------------------------------------------

ROWS = [
    # key, label, target, unit
    ("start", "cold start to the engine page loaded", "<= 1.10", "ms"),
    ("rss", "UI-process peak RSS, page loaded", "<= 1.05", "MiB"),
    ("set_badge", "set_badge round trip (per call)", "<= 1.3", "ms"),
    ("badge_flight", "100 set_badge in flight, per batch", "<= 1.5", "ms"),
    ("game_window", "task command round trip (game_window close)", "<= 1.5", "ms"),
    ("task_flight_10", "10 game_window in flight, per batch", "<= 1.3", "ms"),
    ("task_flight_100", "100 game_window in flight, per batch", "<= 1.3", "ms"),
    ("task_flight_1000", "1000 game_window in flight, per batch", "<= 1.3", "ms"),
    ("clipboard_empty", "read_clipboard_files, empty clipboard", "<= 2", "ms"),
    ("clipboard_file", "read_clipboard_files, one 10 MiB file", "<= 1.3", "ms"),
    ("clipboard_48", "read_clipboard_files, 48 MiB in 3 files", "<= 1.3", "ms"),
    ("windows", "16 page windows from one click, all loaded", "<= 1.2", "ms"),
    ("ui_json", "start-up with an 11 MB ui.json, against none", "<= 1.3", "ms"),
    ("is_maximized", "window command is_maximized (per call)", "keep (~1.0)", "ms"),
    ("bridge", "framework bridge round trip (per call)", "keep (~1.0)", "us"),
]


def print_table(samples, extra):
    def fmt(values):
        if not values:
            return f"{'-':>26}"
        return f"{min(values):8.3f} {statistics.median(values):8.3f} {max(values):8.3f}"

    print()
    print(f"{'figure':<46}{'shell min / median / max':>27}  {'bare min / median / max':>26}"
          f"{'ratio':>7}  target")
    for key, label, target, unit in ROWS:
        shell, bare = samples.get(key, ([], []))
        ratio = (statistics.median(shell) / statistics.median(bare)
                 if shell and bare and statistics.median(bare) else float("nan"))
        print(f"{label + ' (' + unit + ')':<46}{fmt(shell):>27}  {fmt(bare):>26}{ratio:7.2f}"
              f"  {target}")
    for line in extra:
        print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"))
    parser.add_argument("--pairs", type=int, default=11, help="counted pairs (default 11)")
    parser.add_argument("--hold", type=float, default=1.0,
                        help="seconds after the load at which peak RSS is read (default 1)")
    parser.add_argument("--skip-bridge", action="store_true",
                        help="leave out framework_gtk_bridge_bench")
    parser.add_argument("--only", choices=("start", "round-trips", "windows"),
                        help="measure one part of the table only")
    args = parser.parse_args()
    if args.pairs < 1:
        parser.error("--pairs must be at least 1")

    macos = os.path.join(args.build, "Vortle.app", "Contents", "MacOS")
    shell = os.path.join(macos, "vortle-desktop")
    bare_window = os.path.join(args.build, "bench", "bench_bare_window")
    bare_page = os.path.join(args.build, "bench", "bench_bare_page")
    bridge_bench = os.path.join(args.build, "platform", "framework", "framework_gtk_bridge_bench")
    needed = [shell, bare_window, bare_page] + ([] if args.skip_bridge else [bridge_bench])
    for path in needed:
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build desktop_bundle, bench_bare_window, bench_bare_page "
                     "and framework_gtk_bridge_bench")
    for program in ("Xvfb", "dbus-daemon", "openbox", "xdotool"):
        if not shutil.which(program):
            sys.exit(f"missing {program}")

    tmp = tempfile.mkdtemp(prefix="vtl-perf-")
    daemons, long_lived = [], []
    server = None
    samples = {key: ([], []) for key, *_ in ROWS}
    extra = []
    try:
        xvfb, number = sm.start_reporting(
            ["Xvfb", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-displayfd"], "{}",
            "Xvfb")
        daemons.append(xvfb)
        env = sm.session_env(tmp, ":" + number)
        env["GDK_BACKEND"] = "x11"
        dbus, address = sm.start_reporting(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile"], "--print-address={}",
            "dbus-daemon", env)
        daemons.append(dbus)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        daemons.append(subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True))
        time.sleep(0.5)  # openbox has no readiness signal

        server = Server()
        start_url = server.url + "?mode=start"
        bench_url = server.url + "?mode=bench"
        start_vtl = os.path.join(tmp, "vtl-start")
        bench_vtl = os.path.join(tmp, "vtl-bench")
        write_stub_vtl(start_vtl, start_url)
        write_stub_vtl(bench_vtl, bench_url)
        plain_home = os.path.join(tmp, "home-plain")
        big_home = os.path.join(tmp, "home-big")
        os.makedirs(plain_home)
        os.makedirs(big_home)
        write_big_ui_json(os.path.join(big_home, "ui.json"), 11 * 1000 * 1000)
        clip_file = os.path.join(tmp, "pasted.bin")
        with open(clip_file, "wb") as f:
            f.write(os.urandom(CLIPBOARD_FILE_BYTES))
        big_files = []
        for i, size in enumerate(BIG_PASTE):
            big_files.append(os.path.join(tmp, f"big-{i}.bin"))
            with open(big_files[-1], "wb") as f:
                f.write(os.urandom(size))
        logs = lambda name: os.path.join(tmp, name + ".log")  # noqa: E731

        print(f"pages at {server.url}; {args.pairs} pairs after one warm-up", flush=True)

        # Start-up, memory and the big "ui.json": short-lived processes in turn.
        plain_env = dict(env, VTL_BIN=start_vtl, VTL_HOME=plain_home)
        big_env = dict(env, VTL_BIN=start_vtl, VTL_HOME=big_home)
        for i in range(args.pairs + 1 if args.only in (None, "start") else 0):
            b = start_run([bare_window, start_url, "600000"], env, logs("bare-window"), False,
                          args.hold)
            s = start_run(shell, plain_env, logs("shell"), True, args.hold)
            u = start_run(shell, big_env, logs("shell-big"), True, 0)
            label = "warm-up" if i == 0 else f"pair {i}"
            print(f"{label:>8}: start bare {b[0]:6.1f} shell {s[0]:6.1f} ms, peak RSS bare "
                  f"{b[1] / 1024:5.1f} shell {s[1] / 1024:5.1f} MiB, big ui.json {u[0]:6.1f} ms",
                  flush=True)
            if i == 0:
                continue
            samples["start"][0].append(s[0])
            samples["start"][1].append(b[0])
            samples["rss"][0].append(s[1] / 1024)
            samples["rss"][1].append(b[1] / 1024)
            samples["ui_json"][0].append(u[0])
            samples["ui_json"][1].append(s[0])

        # Round trips and windows: one shell and one bare page, batches in turn.
        bench_env = dict(env, VTL_BIN=bench_vtl, VTL_HOME=plain_home)
        shell_run = Shell(shell, bench_env, logs("shell-bench"))
        long_lived.append(shell_run.program)
        shell_run.loaded()
        bare_run = sm.Program([bare_page, bench_url], env, logs("bare-page"))
        long_lived.append(bare_run)
        shell_window = find_window(env, shell_run.program.proc.pid)
        bare_window_id = find_window(env, bare_run.proc.pid, "^bench$")

        def own_clipboard(paths):
            owner = subprocess.Popen([bare_page, "--own-clipboard"] +
                                     ["file://" + path for path in paths], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, start_new_session=True)
            long_lived.append(owner)
            if owner.stdout.readline().strip() != "owned":
                raise sm.BenchError("the clipboard owner did not start")
            return owner

        def alternate(label, measure):
            """measure(who, index, counted) for the shell and the bare page in turn."""
            for i in range(args.pairs + 1):
                for who, index, window in (("shell", 0, shell_window),
                                           ("bare", 1, bare_window_id)):
                    # The clipboard's rows need the page's window focused.
                    subprocess.run(["xdotool", "windowactivate", "--sync", window], env=env,
                                   capture_output=True, timeout=20)
                    measure(who, index, i > 0)
                print(f"{'warm-up' if i == 0 else f'pair {i}':>8}: {label} done", flush=True)

        def sequence(who, index, counted, what, n, row=None, least_bytes=0):
            result = server.run(who, {"kind": "sequence", "what": what, "n": n})
            if result["bytes"] < least_bytes:
                raise sm.BenchError(f"{who}: read_clipboard_files gave {result['bytes']} "
                                    "base64 bytes (is the window focused?)")
            if counted:
                samples[row or what][index].append(result["times"][0])

        def flight(who, index, counted, what, n, rounds, row):
            result = server.run(who, {"kind": "flight", "what": what, "n": n, "rounds": rounds})
            if counted:
                samples[row][index].append(result["times"][0])

        def round_trips(who, index, counted):
            for what in ("set_badge", "game_window", "is_maximized"):
                sequence(who, index, counted, what, 500)
            sequence(who, index, counted, "clipboard_files", 4, "clipboard_file",
                     base64_size(CLIPBOARD_FILE_BYTES))
            flight(who, index, counted, "set_badge", 100, 20, "badge_flight")
            for n, rounds in TASK_FLIGHTS:
                flight(who, index, counted, "game_window", n, rounds, f"task_flight_{n}")

        if args.only in (None, "round-trips"):
            owner = own_clipboard([clip_file])
            alternate("round trips", round_trips)
            sm.stop_group(owner)
            owner = own_clipboard(big_files)
            alternate("48 MiB pastes", lambda who, index, counted: sequence(
                who, index, counted, "clipboard_files", 2, "clipboard_48",
                sum(base64_size(size) for size in BIG_PASTE)))
            # The clipboard's owner goes: the empty clipboard.
            sm.stop_group(owner)
            alternate("empty clipboard", lambda who, index, counted: sequence(
                who, index, counted, "clipboard_empty", 200))

        batch = 0
        for i in range(args.pairs + 1 if args.only in (None, "windows") else 0):
            for who, index, window in (("shell", 0, shell_window), ("bare", 1, bare_window_id)):
                batch += 1
                server.run(who, {"kind": "windows", "n": WINDOWS, "batch": batch})
                click(env, window)
                took = server.wait_children(who, batch, WINDOWS)
                if i > 0:
                    samples["windows"][index].append(took)
                time.sleep(1.5)  # the 16 windows close themselves
            print(f"{'warm-up' if i == 0 else f'pair {i}':>8}: windows "
                  f"shell {samples['windows'][0][-1] if i else 0:.0f} "
                  f"bare {samples['windows'][1][-1] if i else 0:.0f} ms", flush=True)

        for program in long_lived:
            stop = getattr(program, "stop", None)
            stop() if stop else sm.stop_group(program)
        long_lived = []

        if not args.skip_bridge and args.only is None:
            done = subprocess.run([bridge_bench, "500", str(args.pairs)],
                                  env=dict(env, VTL_TEST_DISPLAY="1"), capture_output=True,
                                  text=True, timeout=600)
            for line in done.stdout.splitlines():
                if line.startswith("batches "):
                    # batches <bridge us...> | <bare us...>
                    left, right = line[len("batches "):].split("|")
                    samples["bridge"] = ([float(v) for v in left.split()],
                                         [float(v) for v in right.split()])
            if not samples["bridge"][0]:
                extra.append(f"bridge bench failed: {done.stderr.strip()[-300:]}")
        print_table(samples, extra)
    except sm.BenchError as e:
        sys.exit(f"perf_table: {e}")
    finally:
        for program in long_lived:
            stop = getattr(program, "stop", None)
            stop() if stop else sm.stop_group(program)
        if server:
            server.stop()
        for proc in reversed(daemons):
            sm.stop_group(proc)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
