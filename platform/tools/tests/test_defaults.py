"""The `defaults` stand-in: the language list and the interface style."""

import os
import subprocess
import unittest

from standin_case import StandinCase

MISSING_STYLE = ("\nThe domain/default pair of (kCFPreferencesAnyApplication, AppleInterfaceStyle)"
                 " does not exist\n")

# The one key of the desktop's interface schema that `defaults` reads.
SCHEMA = """<schemalist>
  <enum id="org.gnome.desktop.interface.ColorScheme">
    <value nick="default" value="0"/><value nick="prefer-dark" value="1"/>
    <value nick="prefer-light" value="2"/>
  </enum>
  <schema id="org.gnome.desktop.interface" path="/org/gnome/desktop/interface/">
    <key name="color-scheme" enum="org.gnome.desktop.interface.ColorScheme">
      <default>'default'</default>
    </key>
  </schema>
</schemalist>
"""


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
            with open(os.path.join(schemas, "org.gnome.desktop.interface.gschema.xml"), "w") as f:
                f.write(SCHEMA)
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
