"""Smoke-test mode on a working engine: the main window loads the engine's address."""

import re
import unittest

from harness import SMOKE_HOLD_MS, E2ETestCase, run_tool


class SmokeTest(E2ETestCase):
    def test_loads_the_engine_address_and_exits_0(self):
        home = self.session.engine_home()
        shell = self.session.start_shell(home, smoke=True, hold_ms=0)
        line = shell.wait_for_line("loaded ")
        self.assertEqual(shell.wait_exit(), 0)
        self.assertRegex(line, r"^loaded http://127\.0\.0\.1:\d+/$")
        self.assertEqual(line, "loaded " + self.session.engine_url(home))
        # The bundle's own engine copy answers the status check, so it is reused.
        self.assertEqual(self.session.engine_calls(home),
                         [["status", "--json"], ["open", "--no-browser", "--json"]])

    def test_the_page_gets_the_shell_marks_and_event(self):
        home = self.session.engine_home()
        self.session.engine_settings(home, {"testScript": (
            "demo.report({marks: demo.marks(), events: demo.log.map((e) => e.type)});")})
        shell = self.session.start_shell(home, smoke=True, hold_ms=60000)
        shell.wait_for_line("loaded ")
        report = self.session.wait_for_report(home, lambda r: "marks" in r)
        marks = report["marks"]
        self.assertTrue(marks["desktopMacos"])
        self.assertEqual(marks["shell"], "desktop")
        self.assertTrue(marks["bridge"])
        self.assertEqual(marks["label"], "main")
        self.assertEqual(report["events"], ["vtl-shell"])

    def test_the_first_page_has_a_history_of_its_own(self):
        # A UI's back button on its first screen: history.back() has nowhere to go, so
        # the next page loaded is the one the page goes to afterwards.
        home = self.session.engine_home()
        self.session.engine_settings(home, {"testScript": """
            if (location.pathname === '/') {
              demo.report({first: history.length});
              history.back();
              setTimeout(() => location.assign('/links'), 1000);
            } else {
              demo.report({then: location.pathname, length: history.length});
            }"""})
        shell = self.session.start_shell(home, smoke=True, hold_ms=SMOKE_HOLD_MS)
        first = shell.wait_for_line("loaded ")
        engine = self.session.engine_url(home)
        self.assertEqual(first, "loaded " + engine)
        self.assertEqual(shell.wait_for_line("loaded "), "loaded " + engine + "links")
        self.assertEqual(self.session.wait_for_report(home, lambda r: "first" in r),
                         {"first": 1})
        self.assertEqual(self.session.wait_for_report(home, lambda r: "then" in r),
                         {"then": "/links", "length": 2})

    def test_an_idle_engine_on_another_runtime_is_stopped_first(self):
        home = self.session.engine_home()
        first = run_tool(home, "open", "--no-browser")["result"]["data"]["url"]
        self.session.engine_settings(home, {"runtime": "/elsewhere/node", "version": "9.9.9"})
        shell = self.session.start_shell(home, smoke=True, hold_ms=0)
        line = shell.wait_for_line("loaded ")
        self.assertEqual(shell.wait_exit(), 0)
        self.assertEqual(self.session.engine_calls(home)[1:], [
            ["status", "--json"], ["stop", "--no-start", "--json"],
            ["open", "--no-browser", "--json"]])
        self.assertTrue(re.match(r"^loaded http://127\.0\.0\.1:\d+/$", line))
        self.assertNotEqual(line, "loaded " + first)


if __name__ == "__main__":
    unittest.main()
