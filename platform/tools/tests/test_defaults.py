"""The `defaults` stand-in: the language list and the interface style."""

import os
import shutil
import subprocess
import sys
import unittest

from standin_case import StandinCase

# The settings portal and the desktop's interface schema, shared with the framework's tests.
COLOR_SCHEME_TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                  "color_scheme", "tests")
PORTAL = os.path.join(COLOR_SCHEME_TESTS, "fake_settings_portal.py")
SCHEMA = os.path.join(COLOR_SCHEME_TESTS, "org.gnome.desktop.interface.gschema.xml")

MISSING_STYLE = ("\nThe domain/default pair of (kCFPreferencesAnyApplication, AppleInterfaceStyle)"
                 " does not exist\n")

class DefaultsTest(StandinCase):
    def test_languages_follow_the_locale_variables(self):
        cases = [
            ({}, ["en"]),
            ({"LANG": "zh_CN.UTF-8"}, ["zh-CN"]),
            ({"LANG": "C"}, ["en"]),
            ({"LC_ALL": "POSIX", "LANG": "zh_CN.UTF-8"}, ["en"]),
            ({"LC_MESSAGES": "ja_JP.UTF-8", "LANG": "de_DE.UTF-8"}, ["ja-JP"]),
            ({"LANGUAGE": "fr_FR:de", "LANG": "en_US.UTF-8"}, ["fr-FR", "de", "en-US"]),
            ({"LANGUAGE": "zh_TW:", "LANG": "zh_TW.UTF-8"}, ["zh-TW"]),
            # A list longer than a short string's inline room.
            ({"LANGUAGE": "zh_CN.UTF-8:fr_FR.UTF-8:de_DE.UTF-8", "LANG": "en_US.UTF-8"},
             ["zh-CN", "fr-FR", "de-DE", "en-US"]),
            ({"LANG": "sr_RS.UTF-8@latin"}, ["sr-RS"]),
        ]
        for env, tags in cases:
            with self.subTest(env=env):
                done = self.run_standin("defaults", "read", "-g", "AppleLanguages", env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                body = [f'    "{t}"' + ("," if i < len(tags) - 1 else "")
                        for i, t in enumerate(tags)]
                self.assertEqual(done.stdout, "\n".join(["(", *body, ")"]) + "\n")

    def settings(self, scheme, with_schema=True):
        """The environment of a desktop whose only schema is ours (none without it), with
        `scheme` as the user's color-scheme (None: the default)."""
        schemas = os.path.join(self.tmp.name, "schemas")
        config = os.path.join(self.tmp.name, "config")
        for folder in (schemas, os.path.join(config, "glib-2.0", "settings")):
            os.makedirs(folder, exist_ok=True)
        if with_schema and not os.path.exists(os.path.join(schemas, "gschemas.compiled")):
            shutil.copy(SCHEMA, schemas)
            subprocess.run(["glib-compile-schemas", schemas], check=True)
        with open(os.path.join(config, "glib-2.0", "settings", "keyfile"), "w") as f:
            if scheme is not None:
                f.write(f"[org/gnome/desktop/interface]\ncolor-scheme='{scheme}'\n")
        env = {"GSETTINGS_BACKEND": "keyfile", "XDG_CONFIG_HOME": config,
               "XDG_DATA_DIRS": os.path.join(self.tmp.name, "no-data")}
        if with_schema:
            env["GSETTINGS_SCHEMA_DIR"] = schemas
        return env

    def test_interface_style(self):
        cases = [
            ("GTK_THEME dark", {"GTK_THEME": "Adwaita:dark"}, None, True),
            ("GTK_THEME light", {"GTK_THEME": "Adwaita"}, None, False),
            ("prefer-dark", {}, "prefer-dark", True),
            ("prefer-light", {}, "prefer-light", False),
            ("default scheme", {}, None, False),
            ("GTK_THEME dark wins", {"GTK_THEME": "Adwaita:dark"}, "prefer-light", True),
            ("a dark theme's name", {"GTK_THEME": "Arc-Dark"}, None, True),
        ]
        # Read through GIO: a gsettings program on the path is never run.
        self.stub("gsettings", "'prefer-dark'")
        for name, env, scheme, dark in cases:
            with self.subTest(name):
                done = self.run_standin("defaults", "read", "-g", "AppleInterfaceStyle",
                                        env={**self.settings(scheme), **env})
                if dark:
                    self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "Dark\n", ""))
                else:
                    self.assertEqual((done.returncode, done.stdout), (1, ""))
                    self.assertEqual(done.stderr, MISSING_STYLE)
        self.assertEqual(self.calls(), [])

    def session_bus(self):
        """A private session bus for this test; its address."""
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                "--print-address=1"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (bus.terminate(), bus.wait(10), bus.stdout.close()))
        return bus.stdout.readline().strip()

    def portal(self, address, scheme):
        portal = subprocess.Popen([sys.executable, "-B", PORTAL, str(scheme)],
                                  env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": address},
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (portal.stdin.close(), portal.wait(10), portal.stdout.close()))
        self.assertEqual(portal.stdout.readline().strip(), "ready")

    def test_a_running_settings_portal_speaks_for_the_desktop(self):
        cases = [
            ("portal dark over GSettings light", 1, "prefer-light", True),
            ("portal light over GSettings dark", 2, "prefer-dark", False),
            ("portal without a preference", 0, "prefer-dark", False),
            ("no portal on the bus: GSettings", None, "prefer-dark", True),
        ]
        for name, portal, scheme, dark in cases:
            with self.subTest(name):
                address = self.session_bus()
                if portal is not None:
                    self.portal(address, portal)
                done = self.run_standin("defaults", "read", "-g", "AppleInterfaceStyle",
                                        env={**self.settings(scheme),
                                             "DBUS_SESSION_BUS_ADDRESS": address})
                self.assertEqual(done.returncode, 0 if dark else 1, done.stderr)
                self.assertEqual(done.stdout, "Dark\n" if dark else "")

    def test_a_desktop_without_the_schema_is_light(self):
        for env in (self.settings("prefer-dark", with_schema=False), {}):
            with self.subTest(env=env):
                done = self.run_standin("defaults", "read", "-g", "AppleInterfaceStyle", env=env)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (1, "", MISSING_STYLE))

    def test_anything_else_fails(self):
        for args in (["read", "-g", "NSOther"], ["write", "-g", "AppleLanguages", "x"], []):
            with self.subTest(args=args):
                done = self.run_standin("defaults", *args)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, "")
                self.assertNotEqual(done.stderr, "")

if __name__ == "__main__":
    unittest.main()
