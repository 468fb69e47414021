"""The `osascript` stand-in: `do shell script … with administrator privileges` through
pkexec, and pkexec's refusals answered like a cancel."""

import os
import stat
import unittest

from standin_case import StandinCase

PRIVILEGED = 'do shell script "{}" with administrator privileges'


class AdministratorScriptTest(StandinCase):
    def pkexec(self, status=None):
        """A pkexec that logs its arguments, one a line, then runs them, or answers `status`."""
        path = os.path.join(self.stubs, "pkexec")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n"
                    f'for a in "$@"; do printf "%s\\n" "$a" >> "{self.log}"; done\n'
                    + ('exec "$@"\n' if status is None else f"exit {status}\n"))
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)

    def run_privileged(self, script):
        return self.run_standin("osascript", "-e", PRIVILEGED.format(script),
                                env={"PATH": self.stubs + ":/usr/bin:/bin"})

    def test_runs_the_unescaped_script_through_pkexec(self):
        self.pkexec()
        made = os.path.join(self.tmp.name, "it's made")
        script = "touch '" + made.replace("'", "'\\''") + "' && echo \"done \\\\o/\""
        escaped = script.replace("\\", "\\\\").replace('"', '\\"')
        done = self.run_privileged(escaped)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "done \\o/\n")
        self.assertTrue(os.path.exists(made))
        self.assertEqual(self.calls(), ["/bin/sh", "-c", script])

    def test_a_dismissed_or_refused_authorisation_is_a_cancel(self):
        for status in (126, 127):
            with self.subTest(status=status):
                self.pkexec(status)
                done = self.run_privileged("true")
                self.assertEqual(done.returncode, 1)
                self.assertIn("User canceled. (-128)", done.stderr)

    def test_a_failing_script_answers_its_error_output(self):
        self.pkexec()
        done = self.run_privileged("echo ln: exists >&2; exit 3")
        self.assertEqual(done.returncode, 1)
        self.assertIn("ln: exists (3)", done.stderr)
        self.assertNotIn("-128", done.stderr)

    def test_without_pkexec_it_fails(self):
        done = self.run_standin("osascript", "-e", PRIVILEGED.format("true"))
        self.assertEqual(done.returncode, 1)
        self.assertIn("pkexec", done.stderr)
        self.assertNotIn("-128", done.stderr)


if __name__ == "__main__":
    unittest.main()
