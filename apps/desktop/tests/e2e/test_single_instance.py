"""One shell per engine home: a second start hands over and exits 0."""

import unittest

from harness import E2ETestCase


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


if __name__ == "__main__":
    unittest.main()
