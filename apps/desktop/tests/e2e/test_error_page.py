"""The main window on the error page: its address carries the failure."""

import unittest

from harness import E2ETestCase, form_urlencoded

ACTIVE_WORK_EN = ("Another Vortle engine still has active work running in this data folder. "
                  "Wait for it to finish and try again, or stop it to launch this app.")
ACTIVE_WORK_ZH = ("另一个 Vortle 引擎正在此数据目录执行任务。"
                  "可等待任务完成后重试，或直接停止旧引擎并启动当前应用。")
OTHER_ENGINE_EN = ("Another Vortle engine (such as a CLI or dev instance) is using this data "
                   "folder. Stop it to launch this app, or stop it there and try again.")


class ErrorPageTest(E2ETestCase):
    def test_failures_open_the_error_page(self):
        status = ["status", "--json"]
        open_ = ["open", "--no-browser", "--json"]
        cases = [
            ("refusing engine", {"refuse": "No engine: see /tmp & retry"}, None,
             [("error", "No engine: see /tmp & retry"), ("lang", "en")], [status]),
            ("open refused", {"refuse": {"open": "Port taken."}}, None,
             [("error", "Port taken."), ("lang", "en")], [status, open_]),
            ("no JSON, empty error output", {"noJson": True, "stderr": ""}, None,
             [("error", ""), ("lang", "en")], [status]),
            # Conflicts never stop the other engine by themselves.
            ("active work", {"jobsRunning": 2, "runtime": "/elsewhere/node"}, None,
             [("error", ACTIVE_WORK_EN), ("lang", "en"), ("stop", "1")], [status]),
            ("no runtime reported", {"runtime": None}, None,
             [("error", OTHER_ENGINE_EN), ("lang", "en"), ("stop", "1")], [status]),
            ("active work in Chinese", {"jobsRunning": 1, "runtime": "/elsewhere/node"},
             {"vtl.language": "zh-CN"},
             [("error", ACTIVE_WORK_ZH), ("lang", "zh"), ("stop", "1")], [status]),
        ]
        for name, settings, ui, query, calls in cases:
            with self.subTest(name):
                home = self.session.engine_home()
                self.session.engine_settings(home, settings)
                if ui is not None:
                    self.session.ui_settings(home, ui)
                shell = self.session.start_shell(home, smoke=True, hold_ms=0)
                line = shell.wait_for_line("loaded ")
                self.assertEqual(shell.wait_exit(), 0)
                self.assertEqual(line,
                                 "loaded vortle://localhost/index.html?" + form_urlencoded(query))
                self.assertEqual(self.session.engine_calls(home), calls)

    def test_the_system_language_decides_without_ui_settings(self):
        # The test bundle has no stand-ins: `defaults` is whatever the search path holds.
        stubs = self.session.stub_programs({"defaults": (
            "#!/bin/sh\n"
            "[ \"$*\" = \"read -g AppleLanguages\" ] || exit 1\n"
            "printf '(\\n    \"zh-Hans-CN\",\\n    \"en-US\"\\n)\\n'\n")})
        cases = [
            ("stub defaults, Chinese first", "e2e", [stubs], {}, "zh"),
            ("no defaults program", "e2e", [], {}, "en"),
            # The real bundle runs its stand-in, which reads the locale.
            ("stand-in, Chinese locale", "real", [], {"LANG": "zh_CN.UTF-8"}, "zh"),
            ("stand-in, English locale", "real", [], {"LANG": "en_GB.UTF-8"}, "en"),
        ]
        for name, bundle, path, env, lang in cases:
            with self.subTest(name):
                home = self.session.engine_home()
                self.session.engine_settings(home, {"refuse": "Nope."})
                shell = self.session.start_shell(home, smoke=True, hold_ms=0, bundle=bundle,
                                                 path=path, env=env)
                line = shell.wait_for_line("loaded ")
                self.assertEqual(shell.wait_exit(), 0)
                self.assertEqual(line, "loaded vortle://localhost/index.html?" +
                                 form_urlencoded([("error", "Nope."), ("lang", lang)]))


if __name__ == "__main__":
    unittest.main()
