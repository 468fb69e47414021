"""The `osascript` stand-in: the Terminal program of open_terminal, refusals."""

import errno
import os
import stat
import time
import unittest

from standin_case import StandinCase

DO = 'tell application "Terminal" to do script "{}"'
ACTIVATE = 'tell application "Terminal" to activate'


class OsascriptTest(StandinCase):
    def terminal(self, name):
        """A terminal emulator stub that logs its arguments, one a line, then runs the
        program after its run flag, as a real one would."""
        path = os.path.join(self.stubs, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n"
                    f'for a in "$@"; do echo "$a" >> "{self.log}"; done\n'
                    "shift\n"
                    'exec "$@"\n')
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)

    def wait_for(self, path):
        for _ in range(200):  # the terminal is started, not waited for
            if os.path.exists(path):
                return True
            time.sleep(0.025)
        return False

    def test_runs_the_command_in_a_terminal_and_keeps_a_shell(self):
        self.terminal("x-terminal-emulator")
        made = os.path.join(self.tmp.name, "made")
        done = self.run_standin("osascript", "-e", DO.format("touch " + made), "-e", ACTIVATE,
                                env={"SHELL": "/bin/true", "PATH": self.stubs + ":/usr/bin:/bin"})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(self.wait_for(made))
        self.assertEqual(self.calls(), ["-e", "sh", "-c", 'eval "$1"; exec "${SHELL:-sh}"', "sh",
                                        "touch " + made])

    def test_takes_the_first_terminal_it_finds(self):
        cases = [
            (["xterm"], "-e"),
            (["gnome-terminal", "xterm"], "--"),
            (["x-terminal-emulator", "gnome-terminal"], "-e"),
        ]
        for installed, flag in cases:
            with self.subTest(installed=installed):
                for name in os.listdir(self.stubs):
                    os.remove(os.path.join(self.stubs, name))
                if os.path.exists(self.log):
                    os.remove(self.log)
                for name in installed:
                    self.terminal(name)
                done = self.run_standin("osascript", "-e", DO.format("ls -la"), "-e", ACTIVATE)
                self.assertEqual(done.returncode, 0, done.stderr)
                # The stub may still be writing its log.
                for _ in range(200):
                    if len(self.calls()) == 6:
                        break
                    time.sleep(0.025)
                self.assertEqual(self.calls()[0], flag)
                self.assertEqual(self.calls()[-1], "ls -la")

    def test_without_a_terminal_it_fails(self):
        done = self.run_standin("osascript", "-e", DO.format("ls"), "-e", ACTIVATE)
        self.assertEqual(done.returncode, 1)
        self.assertIn("no terminal emulator", done.stderr)

    def test_the_start_report_says_whether_a_terminal_started(self):
        done, error = self.run_reporting_start("osascript", "-e", DO.format("ls"), "-e", ACTIVATE,
                                               env={"PATH": ""})
        self.assertEqual((done.returncode, error), (1, errno.ENOENT))
        self.assertIn("no terminal emulator", done.stderr)

        self.terminal("xterm")
        done, error = self.run_reporting_start("osascript", "-e", DO.format("ls"), "-e", ACTIVATE)
        self.assertEqual((done.returncode, error, done.stderr), (0, 0, ""))
        for _ in range(200):
            if len(self.calls()) == 6:
                break
            time.sleep(0.025)
        self.assertEqual(self.calls()[-1], "ls")

    def test_other_programs_are_refused(self):
        self.terminal("xterm")
        programs = [
            [],
            ["-e"],
            ["-e", 'display dialog "hi"'],
            ["-e", ACTIVATE],
            ["-e", DO.format("ls"), "-e", 'tell application "Finder" to activate'],
            ["-e", 'tell application "Terminal" to do script "a"b"'],
            ["-l", "JavaScript", "-e", "1"],
        ]
        for args in programs:
            with self.subTest(args=args):
                done = self.run_standin("osascript", *args)
                self.assertEqual(done.returncode, 1)
                self.assertTrue(done.stderr.startswith("osascript: "), done.stderr)
        self.assertEqual(self.calls(), [])


if __name__ == "__main__":
    unittest.main()
