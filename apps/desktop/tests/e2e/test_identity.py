"""The shell's identity to a Linux desktop: the bundle's desktop entry (named after the
bundle's identifier, with its name, icon and program), the script that installs it for
the user, and the windows and the dock badge that name it whatever the engine home."""

import os
import queue
import shutil
import subprocess
import threading
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from harness import SOURCE_ROOT, E2ETestCase, EngineTestCase, build_dir, wait_for  # noqa: E402
from xlib import Display  # noqa: E402

ENTRY = "test.vortle.desktop"
INSTALL = os.path.join(SOURCE_ROOT, "scripts", "install-desktop-entry")


def contents(bundle, *parts):
    return os.path.join(bundle, "Contents", *parts)


class DesktopEntryTest(E2ETestCase):
    def read_entry(self, path):
        entry = Gio.DesktopAppInfo.new_from_filename(path)
        self.assertIsNotNone(entry, path)
        # As GLib launches it: the command line split as a shell would.
        return {"name": entry.get_name(),
                "command": GLib.shell_parse_argv(entry.get_commandline())[1],
                "icon": entry.get_string("Icon"), "class": entry.get_startup_wm_class(),
                "terminal": entry.get_boolean("Terminal")}

    def expected(self, bundle):
        return {"name": "Vortle", "command": [contents(bundle, "MacOS", "vortle-desktop")],
                "icon": contents(bundle, "Resources", "icon.png"), "class": ENTRY,
                "terminal": False}

    def test_the_bundle_carries_its_entry(self):
        bundle = os.path.join(build_dir(), "Vortle.app")
        self.assertEqual(self.read_entry(contents(bundle, "Resources", ENTRY + ".desktop")),
                         self.expected(os.path.realpath(bundle)))

    def test_the_script_installs_the_entry_for_the_bundle_where_it_lies_and_removes_it(self):
        # A bundle moved where its path needs the entry's quoting.
        bundle = os.path.join(self.session.tmp, 'my "games" $HOME', "Vortle.app")
        built = os.path.join(build_dir(), "Vortle.app")
        for part in (("Info.plist",), ("MacOS", "vortle-desktop"), ("Resources", "icon.png")):
            os.makedirs(os.path.dirname(contents(bundle, *part)), exist_ok=True)
            shutil.copy(contents(built, *part), contents(bundle, *part))
        env = {**self.session.base_env(), "XDG_DATA_HOME": os.path.join(self.session.tmp, "data")}
        installed = os.path.join(env["XDG_DATA_HOME"], "applications", ENTRY + ".desktop")

        subprocess.run([INSTALL, bundle], env=env, check=True, capture_output=True)
        self.assertEqual(self.read_entry(installed), self.expected(bundle))
        subprocess.run([INSTALL, "--remove", bundle], env=env, check=True, capture_output=True)
        self.assertFalse(os.path.exists(installed))


class WindowIdentityTest(EngineTestCase):
    window_manager = True

    def test_the_window_and_the_badge_name_the_entry_for_any_engine_home(self):
        signals = queue.Queue()
        monitor = subprocess.Popen(
            ["dbus-monitor", "--address", self.session.dbus_address,
             "type='signal',interface='com.canonical.Unity.LauncherEntry'"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (monitor.terminate(), monitor.wait(10), monitor.stdout.close()))
        threading.Thread(target=lambda: [signals.put(line.strip()) for line in monitor.stdout],
                         daemon=True).start()
        # The shell's engine home is one of its own (the harness's), so its instance
        # identifier is not the entry's name.
        self.start_script("demo.invoke('set_badge', {count: 3});")
        def badge_uri():
            try:
                line = signals.get(timeout=1)
            except queue.Empty:
                return None
            return line if line.startswith('string "application:') else None

        uri = wait_for("the badge's signal", badge_uri)
        self.assertEqual(uri, f'string "application://{ENTRY}.desktop"')
        window = wait_for("the main window", lambda: self.session.xdotool(
            "search", "--onlyvisible", "--name", "^Vortle$", check=False).split())[0]
        with Display(self.session.display) as x:
            self.assertEqual(x.text(window, "_GTK_APPLICATION_ID"), ENTRY)
            self.assertEqual(x.text(window, "WM_CLASS").split("\0")[1], ENTRY)


if __name__ == "__main__":
    unittest.main()
