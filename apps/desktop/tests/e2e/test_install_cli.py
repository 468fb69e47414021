"""The command install_cli in the real bundle, where the shell may not write
/usr/local/bin: the links through the privileged runner (the osascript stand-in's
pkexec), the user's cancel and the runner's failure, and the links made directly in the
user's .local/bin. Each shell runs in a mount namespace of its own, over whose
/usr/local/bin lies an empty folder, so the machine's folder is never touched."""

import os
import shutil
import unittest

from harness import E2ETestCase, SMOKE_HOLD_MS, bundle_executable

NOBODY = 65534

# The folder over /usr/local/bin belongs to nobody, and the shell runs without the
# superuser's right to write anywhere: its own attempt is refused as a user's is.
NAMESPACE = [
    shutil.which("unshare") or "/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
    f"mount -t tmpfs -o mode=0755,uid={NOBODY},gid={NOBODY} vtl-test /usr/local/bin && "
    'exec setpriv --inh-caps=-dac_override --bounding-set=-dac_override -- "$@"', "sh"]

# pkexec's stand-ins: one that runs the script as the folder's owner (the rights the
# prompt would give), one whose prompt the user dismisses, one that fails.
AUTHORISED = f'exec setpriv --reuid={NOBODY} --regid={NOBODY} --clear-groups -- "$@"'
DISMISSED = "exit 126"
BROKEN = "echo 'pkexec: the agent went away' >&2; exit 1"

INSTALL = """
  if (demo.marks().label === 'main' && location.pathname === '/') {
    demo.invoke('install_cli').then((outcome) => demo.report({outcome}),
                                    (error) => demo.report({outcome: 'failed: ' + error}));
  }"""

CASES = [
    ("authorised", AUTHORISED, {
        "status": "installed",
        "message": "Installed vtl and vortle in /usr/local/bin. You can run vtl in any terminal now.",
    }, ["vortle", "vtl"]),
    ("dismissed", DISMISSED, {
        "status": "cancelled",
        "message": "Authorization cancelled. You can retry or link vtl manually in a terminal.",
    }, []),
    ("broken", BROKEN, "failed: Could not install vtl in /usr/local/bin.\n"
                       "osascript: execution error: pkexec: the agent went away (1)", []),
]


class InstallCliTest(E2ETestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("a mount namespace of its own needs root")
        super().setUp()

    def install(self, pkexec):
        home = self.session.engine_home()
        self.session.engine_settings(home, {"testScript": INSTALL})
        stubs = self.session.stub_programs({"pkexec": "#!/bin/sh\n" + pkexec + "\n"})
        shell = self.session.start_shell(home, smoke=True, hold_ms=SMOKE_HOLD_MS, path=[stubs],
                                         wrapper=NAMESPACE)
        outcome = self.session.wait_for_report(home, lambda r: "outcome" in r)["outcome"]
        return shell, outcome

    def test_install_cli_through_the_privileged_runner(self):
        tool = os.path.join(os.path.dirname(os.path.realpath(bundle_executable())), "vtl")
        user_folder = os.path.join(self.session.home, ".local", "bin")
        for name, pkexec, want, linked in CASES:
            with self.subTest(name):
                shell, outcome = self.install(pkexec)
                self.assertEqual(outcome, want)
                system_folder = f"/proc/{shell.proc.pid}/root/usr/local/bin"
                self.assertEqual(sorted(os.listdir(system_folder)), linked)
                for link in linked:
                    self.assertEqual(os.readlink(os.path.join(system_folder, link)), tool)
                # The user's folder is linked directly, whatever the outcome.
                for link in ("vtl", "vortle"):
                    self.assertEqual(os.readlink(os.path.join(user_folder, link)), tool)
                shell.stop()


if __name__ == "__main__":
    unittest.main()
