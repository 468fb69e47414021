"""The `defaults` stand-in: the language list and the interface style."""

import os
import unittest

from standin_case import StandinCase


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
            ({"LANG": "sr_RS.UTF-8@latin"}, ["sr-RS"]),
        ]
        for env, tags in cases:
            with self.subTest(env=env):
                done = self.run_standin("defaults", "read", "-g", "AppleLanguages", env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                body = [f'    "{t}"' + ("," if i < len(tags) - 1 else "")
                        for i, t in enumerate(tags)]
                self.assertEqual(done.stdout, "\n".join(["(", *body, ")"]) + "\n")

    def test_interface_style(self):
        cases = [
            ("GTK_THEME dark", {"GTK_THEME": "Adwaita:dark"}, None, True),
            ("GTK_THEME light", {"GTK_THEME": "Adwaita"}, None, False),
            ("prefer-dark", {}, "'prefer-dark'\n", True),
            ("default scheme", {}, "'default'\n", False),
            ("no gsettings", {}, None, False),
        ]
        for name, env, scheme, dark in cases:
            with self.subTest(name):
                for f in os.listdir(self.stubs):
                    os.remove(os.path.join(self.stubs, f))
                if scheme is not None:
                    self.stub("gsettings", scheme)
                done = self.run_standin("defaults", "read", "-g", "AppleInterfaceStyle", env=env)
                if dark:
                    self.assertEqual((done.returncode, done.stdout), (0, "Dark\n"))
                else:
                    self.assertEqual((done.returncode, done.stdout), (1, ""))
                    self.assertIn("(kCFPreferencesAnyApplication, AppleInterfaceStyle) does not exist",
                                  done.stderr)
        self.assertIn("gsettings get org.gnome.desktop.interface color-scheme", self.calls())

    def test_failing_gsettings_is_not_dark(self):
        self.stub("gsettings", "No such schema", status=1)
        done = self.run_standin("defaults", "read", "-g", "AppleInterfaceStyle")
        self.assertEqual(done.returncode, 1)

    def test_anything_else_fails(self):
        for args in (["read", "-g", "NSOther"], ["write", "-g", "AppleLanguages", "x"], []):
            with self.subTest(args=args):
                done = self.run_standin("defaults", *args)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, "")
                self.assertNotEqual(done.stderr, "")

if __name__ == "__main__":
    unittest.main()
