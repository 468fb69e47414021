"""The `open` stand-in: addresses, revealing a file, notification settings."""

import errno
import os
import subprocess
import unittest

from standin_case import StandinCase


class OpenTest(StandinCase):
    def test_an_address_goes_to_xdg_open(self):
        self.stub("xdg-open")
        for url in ("https://example.com/a?b=1", "mailto:someone@example.com"):
            done = self.run_standin("open", url)
            self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.calls(), ["xdg-open https://example.com/a?b=1",
                                        "xdg-open mailto:someone@example.com"])

    def test_without_xdg_open_an_address_fails(self):
        done = self.run_standin("open", "https://example.com/")
        self.assertEqual(done.returncode, 1)
        self.assertIn("xdg-open", done.stderr)

    def test_reveal_asks_the_file_manager(self):
        target = os.path.join(self.tmp.name, "my report.pdf")
        open(target, "w").close()
        self.stub("gdbus")
        self.stub("xdg-open")
        done = self.run_standin("open", "-R", target)
        self.assertEqual(done.returncode, 0, done.stderr)
        [call] = self.calls()
        self.assertTrue(call.startswith("gdbus call --session --dest org.freedesktop.FileManager1"))
        self.assertIn("--method org.freedesktop.FileManager1.ShowItems", call)
        self.assertIn("['file://" + self.tmp.name + "/my%20report.pdf']", call)

    def test_reveal_opens_the_folder_without_a_file_manager(self):
        target = os.path.join(self.tmp.name, "report.pdf")
        open(target, "w").close()
        self.stub("gdbus", status=1)
        self.stub("xdg-open")
        done = self.run_standin("open", "-R", target)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.calls()[-1], f"xdg-open {self.tmp.name}")

    def test_reveal_of_a_missing_file_fails(self):
        self.stub("gdbus")
        done = self.run_standin("open", "-R", os.path.join(self.tmp.name, "gone"))
        self.assertEqual(done.returncode, 1)
        self.assertEqual(self.calls(), [])

    def test_the_start_report_says_whether_the_settings_started(self):
        address = "x-apple.systempreferences:com.apple.preference.notifications"
        done, error = self.run_reporting_start("open", address, env={"PATH": ""})
        self.assertEqual((done.returncode, error), (1, errno.ENOENT))
        self.assertIn("notification settings", done.stderr)

        self.stub("gnome-control-center")
        done, error = self.run_reporting_start("open", address)
        self.assertEqual((done.returncode, error, done.stderr), (0, 0, ""))

    def test_notification_settings(self):
        address = "x-apple.systempreferences:com.apple.preference.notifications?id=test.vortle.desktop"
        done = self.run_standin("open", address)
        self.assertEqual(done.returncode, 1)
        self.assertIn("notification settings", done.stderr)

        self.stub("gnome-control-center")
        done = self.run_standin("open", address)
        self.assertEqual(done.returncode, 0, done.stderr)
        for _ in range(100):  # started, not waited for
            if self.calls():
                break
            subprocess.run(["sleep", "0.05"])
        self.assertEqual(self.calls(), ["gnome-control-center notifications"])

if __name__ == "__main__":
    unittest.main()
