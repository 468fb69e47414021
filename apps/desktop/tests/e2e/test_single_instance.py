"""One shell per engine home: a second start hands over and exits 0, and shows a hidden
main window; a relaunch starts a new shell that takes over the claim."""

import os
import unittest

from harness import SMOKE_HOLD_MS, E2ETestCase, EngineTestCase, bundle_executable, wait_for
from xlib import Display

# Relaunches from the first shell's page; the relaunched shell's page, which finds that
# report among the engine's, reports where it is instead.
RELAUNCH_ONCE = """
  if (demo.marks().label === 'main') {
    fetch('/reports').then((r) => r.json()).then((reports) => {
      if (reports.some((r) => 'relaunching' in r)) return demo.report({relaunched: location.href});
      return demo.report({relaunching: location.href})
          .then(() => demo.invoke('relaunch_desktop'))
          .catch((error) => demo.report({refused: String(error)}));
    });
  }"""


class SingleInstanceTest(E2ETestCase):
    def test_a_second_start_exits_0_while_the_first_runs(self):
        home = self.session.engine_home()
        first = self.session.start_shell(home, smoke=True, hold_ms=60000)
        first.wait_for_line("loaded ")
        calls = self.session.engine_calls(home)

        second = self.session.start_shell(home, smoke=True, hold_ms=0)
        self.assertEqual(second.wait_exit(30), 0)
        self.assertTrue(first.running())
        # The second start ran no engine tool: the first shell took over.
        self.assertEqual(self.session.engine_calls(home), calls)

    def test_two_engine_homes_run_side_by_side(self):
        homes = [self.session.engine_home("one"), self.session.engine_home("two")]
        shells = []
        for home in homes:
            shell = self.session.start_shell(home, smoke=True, hold_ms=60000)
            shells.append((shell, shell.wait_for_line("loaded ")))
        lines = [line for _, line in shells]
        self.assertTrue(all(shell.running() for shell, _ in shells))
        self.assertEqual(lines, ["loaded " + self.session.engine_url(home) for home in homes])
        self.assertNotEqual(lines[0], lines[1])


class HiddenMainWindowTest(E2ETestCase):
    window_manager = True  # closing a window is the window manager's

    def visible_main(self):
        found = self.session.xdotool("search", "--onlyvisible", "--name", "^Vortle$",
                                     check=False).split()
        return found[0] if len(found) == 1 else None

    def test_a_second_start_shows_the_hidden_main_window(self):
        home = self.session.engine_home()
        first = self.session.start_shell(home)
        window = wait_for("the main window", self.visible_main)
        with Display(self.session.base_env()["DISPLAY"]) as x:
            x.close(window)
        wait_for("the main window hidden", lambda: not self.visible_main())
        calls = self.session.engine_calls(home)

        second = self.session.start_shell(home, smoke=True, hold_ms=0)
        self.assertEqual(second.wait_exit(30), 0)
        self.assertEqual(wait_for("the main window shown again", self.visible_main), window)
        self.assertTrue(first.running())
        self.assertEqual(self.session.engine_calls(home), calls)


class RelaunchTest(EngineTestCase):
    def test_relaunch_starts_a_new_shell_on_the_same_data_folder(self):
        self.session.engine_settings(self.home, {"testScript": RELAUNCH_ONCE})
        first = self.session.start_shell(self.home, smoke=True, hold_ms=SMOKE_HOLD_MS,
                                         args=["-psn_0_4711", "--kept", "two words"])
        self.assertEqual(first.wait_exit(), 0)
        # Its page loaded on the same engine: it holds the single-instance claim, or it
        # would have handed over to the shell that is gone.
        relaunched = self.report_where(lambda r: "relaunched" in r)["relaunched"]
        self.assertEqual(relaunched, self.report_value("relaunching"))
        self.assertEqual(self.reports_with("refused"), [])
        [pid] = wait_for("the relaunched shell", lambda: self.session.shell_processes(self.home))
        self.assertNotEqual(pid, first.proc.pid)
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv = f.read().decode().split("\0")[:-1]
        self.assertEqual(argv[1:], ["--kept", "two words"])
        self.assertEqual(os.path.realpath(argv[0]), os.path.realpath(bundle_executable()))
        self.assertEqual(os.getpgid(pid), pid)  # a process group of its own
        self.assertEqual({os.readlink(f"/proc/{pid}/fd/{fd}") for fd in range(3)}, {"/dev/null"})


if __name__ == "__main__":
    unittest.main()
