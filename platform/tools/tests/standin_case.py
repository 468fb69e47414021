"""Shared fixture of the stand-in tests: each stand-in runs as a program with a
controlled environment and stub programs on a search path of its own."""

import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

# The built programs: ctest names their folder; by hand, the default build tree's.
BIN = os.environ.get("VTL_STANDINS_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "build", "platform", "tools",
    "bin")

# A sanitizer build's settings (its suppressions among them) go on to the programs.
SANITIZER_ENV = {k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")}


class StandinCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.stubs = os.path.join(self.tmp.name, "stubs")
        os.mkdir(self.stubs)
        self.log = os.path.join(self.tmp.name, "calls.log")

    def tearDown(self):
        # A program that a stand-in started without waiting may still be writing its log
        # into the folder while it is removed.
        for _ in range(50):
            try:
                shutil.rmtree(self.tmp.name)
                break
            except FileNotFoundError:
                break
            except OSError:
                time.sleep(0.1)
        self.tmp.cleanup()

    def stub(self, name, output="", status=0):
        """A program on the private search path that logs its arguments."""
        path = os.path.join(self.stubs, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n"
                    f'echo "{name} $*" >> "{self.log}"\n'
                    f"printf '%s' '{output}'\n"
                    f"exit {status}\n")
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def run_standin(self, program, *args, env=None):
        environ = {**SANITIZER_ENV, "PATH": self.stubs, "HOME": self.tmp.name}
        environ.update(env or {})
        return subprocess.run([os.path.join(BIN, program), *args], env=environ,
                              capture_output=True, text=True, timeout=30,
                              stdin=subprocess.DEVNULL)

    def run_reporting_start(self, program, *args, env=None):
        """Runs the stand-in as the shell starts it, with a start report on descriptor 3;
        answers the run and the errno reported (0: started)."""
        read_end, write_end = os.pipe()
        environ = {**SANITIZER_ENV, "PATH": self.stubs, "HOME": self.tmp.name,
                   "VTL_START_FD": "3"}
        environ.update(env or {})
        try:
            done = subprocess.run([os.path.join(BIN, program), *args], env=environ,
                                  capture_output=True, text=True, timeout=30,
                                  stdin=subprocess.DEVNULL, pass_fds=(3,),
                                  preexec_fn=lambda: os.dup2(write_end, 3))
            os.close(write_end)
            write_end = -1
            with os.fdopen(read_end, "rb") as report:
                read_end = -1
                sent = report.read()
        finally:
            for fd in (read_end, write_end):
                if fd >= 0:
                    os.close(fd)
        return done, int.from_bytes(sent[:4], "little") if len(sent) >= 4 else 0
