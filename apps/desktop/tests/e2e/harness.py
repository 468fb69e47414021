"""End-to-end harness: the real shell under Xvfb on the demo engine.

A test makes one `Session` (a private X display, optionally a window manager, a
private D-Bus session bus and a temporary HOME), starts shells in it and talks to the
demo engine through its data folder. Everything started is stopped when the session
closes, whatever happened.

    from harness import Session, E2ETestCase, EngineTestCase

    class MyTest(E2ETestCase):
        def test_loads(self):
            home = self.session.engine_home()               # a fresh VTL_HOME
            shell = self.session.start_shell(home, smoke=True, hold_ms=0)
            line = shell.wait_for_line("loaded ")
            self.assertEqual(shell.wait_exit(), 0)

    class MyPageTest(EngineTestCase):
        def test_reports(self):
            self.start_script("demo.report({here: location.pathname});")
            self.assertEqual(self.report_value("here"), "/")

Session API:
  Session(window_manager=False, screen=) context manager; E2ETestCase makes one per test
                                         (its class attributes window_manager, screen)
  session.engine_home(name=None)         path of a new, not yet created, VTL_HOME
  session.start_shell(home, ...)         a running `Shell`; see its keyword arguments
  session.stub_programs({name: script})  a folder of executable stubs for `path=`
  session.engine_settings(home, value)   writes the demo engine's demo-engine.json
  session.ui_settings(home, values)      writes ui.json {"values": values}
  session.engine_url(home)               the running engine's address, or None
  session.engine_calls(home)             the argument lists of every `vtl` run so far
  session.reports(home)                  what pages POSTed to the engine's /report
  session.wait_for_report(home, pred)    the first report for which pred(report) holds
  session.recording_stub(name)           a `RecordingStub` program called name
  session.xdotool(*args, check=True)     xdotool on the session's display, its stdout
  session.shell_processes(home)          pids of running shells on home, whoever started them

EngineTestCase API (an E2ETestCase with one engine home, self.home):
  self.start_script(script, **shell_args) a smoke shell whose pages run script, once loaded
  self.report_where(pred)                the first report of self.home for which pred holds
  self.report_value(key)                 the value of key in the first report that has it
  self.reports_with(key)                 every report so far that has key

Helpers:
  form_urlencoded(pairs)                 a query as the shell writes it
  run_tool(home, *args)                  the demo engine's tool run directly, its reply
  wait_for(what, predicate, timeout)     the first true value of predicate(), polled
  read_jsonl(path)                       the JSON lines of a log, [] while it is missing
  LoopbackServer(handler, host)          an HTTP server on a free port until close()
  QuietHandler                           a handler base that logs nothing; send(body, ...)
  page_server(page, host)                a LoopbackServer answering every GET with page
  SMOKE_HOLD_MS                          the smoke hold start_script gives a shell

RecordingStub API (a stub program that logs each run's arguments and exits 0):
  stub.folder                            the folder to put on a shell's `path=`
  stub.runs()                            the argument lists of every run so far

Shell API:
  shell.wait_for_line(prefix, timeout)   the first new stdout line beginning with prefix
  shell.wait_exit(timeout)               the exit status
  shell.running()                        whether it still runs
  shell.stderr_text()                    everything it wrote on stderr so far

Always give a shell its own engine home: the single-instance identity follows VTL_HOME,
so shells started with home=None share "test.vortle.desktop" with every other such shell
of the user (other tests running in parallel, a demo), and a second one hands over to
whichever runs first.

Pages of the demo engine report with `demo.report(value)`; a "testScript" in the
engine settings runs in the home page after `vtl-shell` (see tools/demo-engine).
The build folder comes from VTL_E2E_BUILD_DIR (set by ctest).

Nothing stays behind: a session's folder (in the temporary folder, named after the test
process) goes at close with every process that ran with the session's HOME, shells that
a shell started included; what a session started ends with the test process, and the
folder of a test process that was killed is cleared by the next session. In a sanitizer build (ASAN_OPTIONS set), the sanitizer settings reach
every program, their reports are written into the session's folder, and a test whose
programs reported anything fails with the reports.
"""

import http.server
import json
import os
import queue
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

DEFAULT_TIMEOUT = 60
SMOKE_HOLD_MS = 120000  # smoke mode prints every finished load; the hold only ends the shell
SOURCE_ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
DEMO_TOOL = os.path.join(SOURCE_ROOT, "tools", "demo-engine", "vtl")
# A sanitizer build's settings (its suppressions among them) go on to every program.
SANITIZER_ENV = {k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}
SESSION_PREFIX = "vtl-e2e-"
# Runs a program that ends when the test process does, however that ends.
WITH_THE_TEST = [shutil.which("setpriv") or "/usr/bin/setpriv", "--pdeathsig", "TERM", "--"]


def build_dir():
    path = os.environ.get("VTL_E2E_BUILD_DIR")
    if not path:
        raise unittest.SkipTest("VTL_E2E_BUILD_DIR is not set (run the tests through ctest)")
    return path


def bundle_executable(kind="real"):
    """The shell in the real bundle (with stand-ins) or in the test bundle (without)."""
    app = os.path.join(build_dir(), "Vortle.app") if kind == "real" else \
        os.path.join(build_dir(), "e2e", "Vortle.app")
    return os.path.join(app, "Contents", "MacOS", "vortle-desktop")


def _stop_process(proc, group=False, grace=5.0):
    if proc is None or proc.poll() is not None:
        return
    try:
        if group:
            os.killpg(proc.pid, signal.SIGTERM)
        else:
            proc.terminate()
        proc.wait(grace)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        pass
    if proc.poll() is None:
        try:
            if group:
                os.killpg(proc.pid, signal.SIGKILL)
            else:
                proc.kill()
        except ProcessLookupError:
            pass
        proc.wait(grace)


def _process_ended(pid):
    """Whether pid is gone or only waits to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] == "Z"
    except (OSError, IndexError):
        return True


# The longest runtime folder the shell keeps its single-instance socket in; past it the
# shell uses /tmp/vtl-<uid>, which would outlive the session.
MAX_RUNTIME_DIR = 44


def _session_base():
    """Where session folders go: the temporary folder, or /tmp when the temporary folder's
    name is too long for a session's runtime folder to hold the shell's socket."""
    temp = tempfile.gettempdir()
    longest = os.path.join(temp, f"{SESSION_PREFIX}{os.getpid()}-xxxxxxxx", "r")
    return temp if len(longest) <= MAX_RUNTIME_DIR else "/tmp"


def _clear_ended_sessions():
    """Removes the session folders of test processes that are gone (killed ones)."""
    for temp in {tempfile.gettempdir(), "/tmp"}:
        for name in os.listdir(temp):
            found = re.fullmatch(re.escape(SESSION_PREFIX) + r"(\d+)-\w+", name)
            if found and _process_ended(int(found.group(1))):
                shutil.rmtree(os.path.join(temp, name), ignore_errors=True)


def _environ_of(pid):
    """The environment of a process as a dict; {} when it cannot be read."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            pairs = f.read().split(b"\0")
    except OSError:
        return {}
    return dict(p.decode("utf-8", "replace").split("=", 1) for p in pairs if b"=" in p)


def _processes():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def _read_fd_line(fd, timeout, what):
    """Reads one line from a pipe's read end, failing after timeout seconds."""
    deadline = time.monotonic() + timeout
    data = b""
    os.set_blocking(fd, False)
    while b"\n" not in data:
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what} did not start in time")
        try:
            chunk = os.read(fd, 256)
        except BlockingIOError:
            time.sleep(0.02)
            continue
        if not chunk:
            raise RuntimeError(f"{what} ended before it was ready")
        data += chunk
    return data.decode().strip()


def form_urlencoded(pairs):
    """application/x-www-form-urlencoded as the URL Standard writes it."""
    def encode(text):
        out = []
        for byte in text.encode("utf-8"):
            c = chr(byte)
            if c.isascii() and (c.isalnum() or c in "*-._"):
                out.append(c)
            elif c == " ":
                out.append("+")
            else:
                out.append(f"%{byte:02X}")
        return "".join(out)
    return "&".join(f"{encode(k)}={encode(v)}" for k, v in pairs)


def run_tool(home, *args):
    """Runs the demo engine's tool (the source tree's copy) for VTL_HOME=home; its reply."""
    done = subprocess.run([DEMO_TOOL, *args, "--json"], env={"VTL_HOME": home},
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
    try:
        return json.loads(done.stdout)
    except ValueError:
        return None


def wait_for(what, predicate, timeout=DEFAULT_TIMEOUT):
    """The first true value of predicate(), asked every 0.1 s; fails after timeout s."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"{what}: not within {timeout} s")


def read_jsonl(path):
    """Every line of a JSON-lines log; none while the log does not exist."""
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """A request handler that keeps the test's output clean; send() answers 200."""

    def log_message(self, *args):
        pass

    def send(self, body, kind="text/html; charset=utf-8", headers=None):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)


class LoopbackServer:
    """An HTTP server on a free port of host, served from a thread of its own until
    close(); url is its root on 127.0.0.1."""

    def __init__(self, handler, host="127.0.0.1"):
        self.server = http.server.ThreadingHTTPServer((host, 0), handler)
        self.port = self.server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def page_server(page, host="127.0.0.1"):
    """A LoopbackServer that answers every GET with the HTML bytes page."""
    class Handler(QuietHandler):
        def do_GET(self):
            self.send(page)
    return LoopbackServer(Handler, host)


class RecordingStub:
    """A stub program on a search path of its own that logs the arguments of each run."""

    def __init__(self, session, name):
        self.log = os.path.join(session.tmp, f"{name}.jsonl")
        self.folder = session.stub_programs({name: (
            "#!/usr/bin/python3\nimport json, sys\n"
            f"with open({self.log!r}, 'a') as f:\n"
            "    f.write(json.dumps(sys.argv[1:]) + '\\n')\n")})

    def runs(self):
        return read_jsonl(self.log)


class Shell:
    """One running shell process; its stdout is read line by line in the background."""

    def __init__(self, argv, env, cwd):
        self.argv = argv
        self._lines = queue.Queue()
        self._stderr = []
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     start_new_session=True)
        threading.Thread(target=self._pump, args=(self.proc.stdout, self._lines.put),
                         daemon=True).start()
        threading.Thread(target=self._pump, args=(self.proc.stderr, self._stderr.append),
                         daemon=True).start()

    @staticmethod
    def _pump(stream, sink):
        for raw in iter(stream.readline, b""):
            sink(raw.decode("utf-8", "replace").rstrip("\n"))
        stream.close()

    def wait_for_line(self, prefix, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no line beginning with {prefix!r} within {timeout} s; "
                                     f"stderr ends:\n{self.stderr_tail()}")
            try:
                line = self._lines.get(timeout=min(left, 0.2))
            except queue.Empty:
                if self.proc.poll() is not None and self._lines.empty():
                    time.sleep(0.1)  # let the reader drain the pipe
                    if self._lines.empty():
                        raise AssertionError(
                            f"the shell exited with {self.proc.returncode} before a line "
                            f"beginning with {prefix!r}; stderr ends:\n{self.stderr_tail()}")
                continue
            if line.startswith(prefix):
                return line

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the shell did not exit within {timeout} s; stderr ends:\n"
                                 f"{self.stderr_tail()}") from None

    def running(self):
        return self.proc.poll() is None

    def stderr_text(self):
        return "\n".join(self._stderr)

    def stderr_tail(self, lines=30):
        return "\n".join(self._stderr[-lines:])

    def stop(self):
        _stop_process(self.proc, group=True)


class Session:
    """A private desktop for shells: X display, D-Bus session bus, HOME."""

    def __init__(self, window_manager=False, screen="1280x800x24"):
        self._procs = []
        self._shells = []
        self._homes = []
        _clear_ended_sessions()
        self.tmp = tempfile.mkdtemp(prefix=f"{SESSION_PREFIX}{os.getpid()}-", dir=_session_base())
        self.sanitizer_reports = []
        try:
            self.home = os.path.join(self.tmp, "home")
            self.runtime_dir = os.path.join(self.tmp, "r")
            os.makedirs(self.home)
            os.makedirs(self.runtime_dir, mode=0o700)
            self.display = self._start_xvfb(screen)
            self.dbus_address = self._start_dbus()
            if window_manager:
                self._start_window_manager()
        except BaseException:
            self.close()
            raise

    # --- desktop ----------------------------------------------------------------

    def _start_xvfb(self, screen):
        read_end, write_end = os.pipe()
        try:
            proc = subprocess.Popen(
                [*WITH_THE_TEST, "Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp",
                 # Only the abstract socket, and no lock file where the server allows it
                 # (as root): nothing in /tmp, even after a kill.
                 "-nolisten", "unix", "-noreset", *(["-nolock"] if os.geteuid() == 0 else [])],
                pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True)
            self._procs.append(proc)
            os.close(write_end)
            write_end = None
            return ":" + _read_fd_line(read_end, 30, "Xvfb")
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    def _start_dbus(self):
        read_end, write_end = os.pipe()
        try:
            proc = subprocess.Popen(
                [*WITH_THE_TEST, "dbus-daemon", "--session", "--nofork", "--nopidfile",
                 f"--address=unix:path={os.path.join(self.runtime_dir, 'bus')}",
                 f"--print-address={write_end}"],
                pass_fds=[write_end], env=self.base_env(dbus=False), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            self._procs.append(proc)
            os.close(write_end)
            write_end = None
            return _read_fd_line(read_end, 30, "dbus-daemon")
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)

    def _start_window_manager(self):
        proc = subprocess.Popen([*WITH_THE_TEST, "openbox", "--sm-disable"], env=self.base_env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        self._procs.append(proc)
        time.sleep(0.5)  # openbox has no readiness signal; it takes over quickly

    def base_env(self, dbus=True):
        """The environment every program of the session gets: nothing of the caller's."""
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
        }
        if hasattr(self, "display"):
            env["DISPLAY"] = self.display
        if dbus and getattr(self, "dbus_address", None):
            env["DBUS_SESSION_BUS_ADDRESS"] = self.dbus_address
        if os.geteuid() == 0:
            # WebKit refuses its sandbox as root; only tests ever set this.
            env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        reports = os.path.join(self.tmp, "sanitizer")
        for key, value in SANITIZER_ENV.items():
            env[key] = f"{value}:log_path={os.path.join(reports, key.split('_')[0].lower())}"
        if SANITIZER_ENV:
            os.makedirs(reports, exist_ok=True)
        return env

    # --- shells -----------------------------------------------------------------

    def engine_home(self, name=None):
        """A fresh data folder path for VTL_HOME (created by the engine on first use)."""
        path = os.path.join(self.tmp, name or f"engine-{len(self._homes)}")
        self._homes.append(path)
        return path

    def start_shell(self, home=None, *, smoke=False, hold_ms=None, bundle="real", path=None,
                    env=None, args=(), wrapper=()):
        """Starts a shell.

        home     VTL_HOME (None: unset, the default data folder under the session's HOME)
        smoke    VTL_DESKTOP_SMOKE=1; hold_ms sets VTL_DESKTOP_SMOKE_HOLD
        bundle   "real" (with stand-ins beside the executable) or "e2e" (without)
        path     folders put before the default search path (stub programs)
        env      further variables; a value of None removes the variable
        args     the shell's arguments
        wrapper  a command that runs the shell (its arguments before the shell's path),
                 ending in an exec of it so that the shell keeps its process
        """
        environ = self.base_env()
        if home is not None:
            environ["VTL_HOME"] = home
            if home not in self._homes:
                self._homes.append(home)
        if smoke:
            environ["VTL_DESKTOP_SMOKE"] = "1"
        if hold_ms is not None:
            environ["VTL_DESKTOP_SMOKE_HOLD"] = str(hold_ms)
        if path:
            environ["PATH"] = os.pathsep.join([*path, environ["PATH"]])
        for key, value in (env or {}).items():
            if value is None:
                environ.pop(key, None)
            else:
                environ[key] = value
        shell = Shell([*WITH_THE_TEST, *wrapper, bundle_executable(bundle), *args], environ,
                      self.home)
        self._shells.append(shell)
        return shell

    def stub_programs(self, programs):
        """A new folder holding each {name: text} as an executable program."""
        folder = tempfile.mkdtemp(prefix="stubs-", dir=self.tmp)
        for name, text in programs.items():
            path = os.path.join(folder, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        return folder

    def recording_stub(self, name):
        """A `RecordingStub` called name; put its folder on a shell's path."""
        return RecordingStub(self, name)

    def xdotool(self, *args, check=True):
        """Runs xdotool on the session's display; its stdout, or "" when it failed and
        check is off (with check on, a failure raises)."""
        done = subprocess.run(["xdotool", *map(str, args)], env=self.base_env(),
                              capture_output=True, text=True, timeout=30, check=check)
        return done.stdout.strip() if done.returncode == 0 else ""

    def shell_processes(self, home):
        """The pids of running shells whose VTL_HOME is home, started by a test or not."""
        shells = []
        for pid in _processes():
            try:
                exe = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
            except OSError:
                continue
            if exe == "vortle-desktop" and _environ_of(pid).get("VTL_HOME") == home:
                shells.append(pid)
        return shells

    # --- the demo engine --------------------------------------------------------

    def _home_or_default(self, home):
        return home or os.path.join(self.home, ".vortle")

    def engine_settings(self, home, value):
        home = self._home_or_default(home)
        os.makedirs(home, exist_ok=True)
        with open(os.path.join(home, "demo-engine.json"), "w") as f:
            json.dump(value, f)

    def ui_settings(self, home, values):
        home = self._home_or_default(home)
        os.makedirs(home, exist_ok=True)
        with open(os.path.join(home, "ui.json"), "w") as f:
            json.dump({"values": values}, f)

    def engine_url(self, home):
        try:
            with open(os.path.join(self._home_or_default(home), "engine.json")) as f:
                return f"http://127.0.0.1:{json.load(f)['port']}/"
        except (OSError, ValueError, KeyError):
            return None

    def engine_calls(self, home):
        path = os.path.join(self._home_or_default(home), "vtl-calls.jsonl")
        return [call["args"] for call in read_jsonl(path)]

    def reports(self, home):
        url = self.engine_url(home)
        if url is None:
            return []
        with urllib.request.urlopen(url + "reports", timeout=10) as r:
            return json.load(r)

    def wait_for_report(self, home, predicate=lambda r: True, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                for report in self.reports(home):
                    if predicate(report):
                        return report
            except OSError:
                pass
            time.sleep(0.1)
        raise AssertionError(f"no matching report within {timeout} s")

    # --- cleanup ----------------------------------------------------------------

    def close(self):
        for shell in self._shells:
            shell.stop()
        for home in [*self._homes, os.path.join(self.home, ".vortle")]:
            if os.path.exists(os.path.join(home, "engine.json")):
                run_tool(home, "stop", "--no-start")
        self._stop_strays()
        for proc in reversed(self._procs):
            _stop_process(proc, group=True)
        # The engine also ends by itself once its data folder is gone.
        self.sanitizer_reports = self._read_sanitizer_reports()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def _stop_strays(self, grace=5.0):
        """Stops what runs with this session's HOME and was not started here (shells
        that a shell started, programs they left running)."""
        own = {os.getpid(), *(proc.pid for proc in self._procs)}
        strays = [pid for pid in _processes()
                  if pid not in own and _environ_of(pid).get("HOME") == self.home]
        for sig in (signal.SIGTERM, signal.SIGKILL):
            strays = [pid for pid in strays if not _process_ended(pid)]
            for pid in strays:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + grace
            while time.monotonic() < deadline and not all(map(_process_ended, strays)):
                time.sleep(0.05)

    def _read_sanitizer_reports(self):
        folder = os.path.join(self.tmp, "sanitizer")
        reports = []
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), errors="replace") as f:
                reports.append(f"{name}:\n{f.read()}")
        return reports

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class E2ETestCase(unittest.TestCase):
    """A test case with a fresh `Session` per test in self.session."""

    window_manager = False
    screen = "1280x800x24"

    def setUp(self):
        build_dir()
        self.session = Session(window_manager=self.window_manager, screen=self.screen)
        self.addCleanup(self._fail_on_sanitizer_reports)
        self.addCleanup(self.session.close)

    def _fail_on_sanitizer_reports(self):
        if self.session.sanitizer_reports:
            self.fail("sanitizer reports:\n" + "\n".join(self.session.sanitizer_reports))


class EngineTestCase(E2ETestCase):
    """An E2ETestCase whose shells run on one fresh engine home, self.home."""

    def setUp(self):
        super().setUp()
        self.home = self.session.engine_home()

    def start_script(self, script, **shell_args):
        """A smoke-mode shell whose engine pages run script, once its first page loaded;
        shell_args go to start_shell (bundle, path, env, args)."""
        self.session.engine_settings(self.home, {"testScript": script})
        shell = self.session.start_shell(self.home, smoke=True, hold_ms=SMOKE_HOLD_MS,
                                         **shell_args)
        shell.wait_for_line("loaded ")
        return shell

    def report_where(self, predicate):
        return self.session.wait_for_report(self.home, predicate)

    def report_value(self, key):
        return self.session.wait_for_report(self.home, lambda r: key in r)[key]

    def reports_with(self, key):
        return [r for r in self.session.reports(self.home) if key in r]
