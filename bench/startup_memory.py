#!/usr/bin/python3
"""Start-up and memory of the shell against a bare WebKitGTK window, as ratios in one run.

    cmake --build build --target desktop_bundle bench_bare_window
    python3 bench/startup_memory.py [--build build] [--runs 5] [--hold 1500]

Starts an Xvfb, a D-Bus session bus and a demo engine of its own (in a temporary
VTL_HOME), then alternates runs of bench_bare_window on the engine's address and of the
bundle's vortle-desktop in smoke mode, so that a busy machine slows both alike. Start-up
is the time from starting the process to its "loaded " line, measured here the same way
for both; memory is the RSS of the process and of its WebKit processes, taken --hold ms
after that line. One warm-up run of each is not counted. Prints medians and ratios.
"""

import argparse
import json
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LINE_TIMEOUT_SECONDS = 60


class BenchError(Exception):
    pass


def read_fd_line(fd, timeout, what):
    """The first line written to fd (a -displayfd or --print-address pipe)."""
    data = b""
    deadline = time.monotonic() + timeout
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise BenchError(f"{what} did not start")
        chunk = os.read(fd, 256)
        if not chunk:
            raise BenchError(f"{what} exited at start")
        data += chunk
    return data.split(b"\n", 1)[0].decode().strip()


def start_reporting(argv, flag_format, what, env=None):
    """Starts a daemon that writes its address to a pipe; (process, first line)."""
    read_end, write_end = os.pipe()
    try:
        proc = subprocess.Popen(
            argv + [flag_format.format(write_end)], pass_fds=[write_end], env=env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_end)
        write_end = None
        try:
            return proc, read_fd_line(read_end, 30, what)
        except BaseException:
            stop_group(proc)
            raise
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)


def stop_group(proc):
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        except ProcessLookupError:
            pass


# --- /proc -------------------------------------------------------------------------

def proc_stat(pid):
    """(parent pid, command name) of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    comm = text[text.index("(") + 1:text.rindex(")")]
    return int(text[text.rindex(")") + 2:].split()[1]), comm


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_rss(root):
    """(RSS of root, RSS of the WebKit processes below it, their count), in kB."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = proc_stat(int(entry))
            if stat:
                parents[int(entry)], names[int(entry)] = stat
    web_kb, count = 0, 0
    for pid, name in names.items():
        if not name.startswith("WebKit"):
            continue
        up = parents.get(pid)
        while up not in (None, 0, 1, root):
            up = parents.get(up)
        if up == root:
            web_kb += rss_kb(pid)
            count += 1
    return rss_kb(root), web_kb, count


# --- runs --------------------------------------------------------------------------

class Program:
    """A started program whose stdout is read line by line as it comes and whose stderr
    goes to a file, shown when it fails."""

    def __init__(self, argv, env, log):
        self.log = log
        with open(log, "wb") as err:
            self.started = time.monotonic()
            self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=err, bufsize=0,
                                         start_new_session=True)
        self.buffer = b""

    def wait_for_line(self, prefix):
        """The next line starting with prefix and the time it arrived."""
        deadline = time.monotonic() + LINE_TIMEOUT_SECONDS
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                text = line.decode(errors="replace").strip()
                if text.startswith(prefix):
                    return text, time.monotonic()
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                self.fail(f"no {prefix!r} line within {LINE_TIMEOUT_SECONDS} s")
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                self.fail(f"exited with status {self.proc.wait()} before a {prefix!r} line")
            self.buffer += chunk

    def finish(self):
        if self.proc.wait(30) != 0:
            self.fail(f"exited with status {self.proc.returncode}")

    def fail(self, text):
        with open(self.log, errors="replace") as f:
            tail = "".join(f.readlines()[-15:])
        raise BenchError(f"{text}\n{tail}".rstrip())

    def stop(self):
        stop_group(self.proc)
        self.proc.stdout.close()


def run_bare(bare, url, hold_ms, env, log):
    program = Program([bare, url, str(hold_ms)], env, log)
    try:
        _, loaded_at = program.wait_for_line("loaded ")
        own_ms = float(program.wait_for_line("startup ")[0].split()[1])
        line = program.wait_for_line("rss ")[0]
        m = re.fullmatch(r"rss (\d+) kB web (\d+) kB processes (\d+)", line)
        if not m:
            program.fail(f"unreadable line {line!r}")
        program.finish()
    finally:
        program.stop()
    self_kb, web_kb, count = map(int, m.groups())
    return {"ms": (loaded_at - program.started) * 1000, "own_ms": own_ms, "self_kb": self_kb,
            "web_kb": web_kb, "count": count}


def run_shell(shell, url, hold_ms, env, log):
    # The hold outlasts the measurement, which is taken hold_ms after the load as for the
    # bare window.
    env = dict(env, VTL_DESKTOP_SMOKE="1", VTL_DESKTOP_SMOKE_HOLD=str(hold_ms + 1500))
    program = Program([shell], env, log)
    try:
        try:
            line, loaded_at = program.wait_for_line("loaded ")
        except BenchError as e:
            # It hands its start over when another shell of this user runs on the machine.
            raise BenchError(f"{e}\n(is another vortle-desktop running? it takes over "
                             "starts through /tmp/test.vortle.desktop-<uid>.sock)") from None
        if not line[len("loaded "):].startswith(url):
            program.fail(f"loaded another page than the engine's: {line}")
        time.sleep(hold_ms / 1000)
        self_kb, web_kb, count = tree_rss(program.proc.pid)
        program.finish()
    finally:
        program.stop()
    return {"ms": (loaded_at - program.started) * 1000, "self_kb": self_kb, "web_kb": web_kb,
            "count": count}


# --- session -----------------------------------------------------------------------

def session_env(tmp, display):
    home = os.path.join(tmp, "home")
    runtime = os.path.join(tmp, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = {
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "HOME": home,
        "XDG_RUNTIME_DIR": runtime,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "LANG": "C.UTF-8",
        "NO_AT_BRIDGE": "1",
        "DISPLAY": display,
        "VTL_HOME": os.path.join(tmp, "engine"),
    }
    if os.geteuid() == 0:
        # WebKit refuses its sandbox as root.
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    return env


def engine_tool(tool, env, *args):
    done = subprocess.run([tool, *args, "--json"], env=env, capture_output=True, text=True,
                          timeout=60)
    try:
        reply = json.loads(done.stdout)
    except ValueError:
        raise BenchError(f"vtl {' '.join(args)}: {done.stderr.strip() or done.stdout}") from None
    if not reply.get("ok"):
        raise BenchError(f"vtl {' '.join(args)}: {reply.get('error', {}).get('message')}")
    return reply["result"]["data"]


def median(values):
    return statistics.median(values)


def report(bare_runs, shell_runs):
    def row(name, key, unit, scale=1.0, fmt="{:.1f}"):
        b = median([r[key] for r in bare_runs]) * scale
        s = median([r[key] for r in shell_runs]) * scale
        print(f"{name:<28}{fmt.format(b):>10} {unit:<3}{fmt.format(s):>10} {unit:<3}"
              f"{s / b if b else float('nan'):>8.2f}")

    for r in bare_runs + shell_runs:
        r["total_kb"] = r["self_kb"] + r["web_kb"]
    print(f"{'median of ' + str(len(bare_runs)) + ' runs':<28}{'bare':>14}{'shell':>14}"
          f"{'ratio':>8}")
    row("start-up to loaded", "ms", "ms")
    row("RSS of the process", "self_kb", "MiB", 1 / 1024)
    row("RSS of WebKit processes", "web_kb", "MiB", 1 / 1024)
    row("RSS in all", "total_kb", "MiB", 1 / 1024)
    print(f"bare start-up from its own process start: "
          f"{median([r['own_ms'] for r in bare_runs]):.1f} ms; WebKit processes: bare "
          f"{median([r['count'] for r in bare_runs]):.0f}, shell "
          f"{median([r['count'] for r in shell_runs]):.0f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build"),
                        help="the build folder holding Vortle.app and bench/ (default: build)")
    parser.add_argument("--runs", type=int, default=5, help="counted runs of each (default 5)")
    parser.add_argument("--hold", type=int, default=1500,
                        help="ms after the load at which memory is read (default 1500)")
    args = parser.parse_args()
    if args.runs < 1 or args.hold < 0:
        parser.error("--runs must be at least 1 and --hold not negative")

    macos = os.path.join(args.build, "Vortle.app", "Contents", "MacOS")
    shell = os.path.join(macos, "vortle-desktop")
    # The bundle's copy of the demo engine's tool: an engine of another copy (another
    # runtime) is one the shell stops and starts again, which is no start-up to measure.
    tool = os.path.join(macos, "vtl")
    bare = os.path.join(args.build, "bench", "bench_bare_window")
    for path in (shell, tool, bare):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build the targets desktop_bundle and bench_bare_window")
    for program in ("Xvfb", "dbus-daemon"):
        if not shutil.which(program):
            sys.exit(f"missing {program}")

    tmp = tempfile.mkdtemp(prefix="vtl-bench-")
    daemons = []
    env = None
    try:
        xvfb, number = start_reporting(
            ["Xvfb", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-displayfd"], "{}",
            "Xvfb")
        daemons.append(xvfb)
        env = session_env(tmp, ":" + number)
        # A bus of its own, so that no bus gets started on demand and outlives the run.
        dbus, address = start_reporting(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile"], "--print-address={}",
            "dbus-daemon", env)
        daemons.append(dbus)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        url = engine_tool(tool, env, "open", "--no-browser")["url"]
        print(f"engine at {url}; {args.runs} runs of each after one warm-up, hold {args.hold} ms",
              flush=True)

        bare_runs, shell_runs = [], []
        for i in range(args.runs + 1):
            b = run_bare(bare, url, args.hold, env, os.path.join(tmp, "bare.log"))
            s = run_shell(shell, url, args.hold, env, os.path.join(tmp, "shell.log"))
            label = "warm-up" if i == 0 else f"run {i}"
            print(f"{label:>8}: bare {b['ms']:7.1f} ms {(b['self_kb'] + b['web_kb']) / 1024:6.1f}"
                  f" MiB   shell {s['ms']:7.1f} ms {(s['self_kb'] + s['web_kb']) / 1024:6.1f} MiB",
                  flush=True)
            if i > 0:
                bare_runs.append(b)
                shell_runs.append(s)
        report(bare_runs, shell_runs)
    except BenchError as e:
        sys.exit(f"startup_memory: {e}")
    finally:
        if env is not None:
            try:
                engine_tool(tool, env, "stop", "--no-start")
            except (BenchError, subprocess.TimeoutExpired, OSError):
                pass
        for proc in reversed(daemons):
            stop_group(proc)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
