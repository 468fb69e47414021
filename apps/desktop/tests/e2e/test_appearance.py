"""The appearance in the real shell, with a window manager: following the system, the
page's prefers-color-scheme and the menu bar show the desktop's colour scheme (GSettings,
a key file the test writes) at start and when it changes while the shell runs, and a
forced light or dark wins over it."""

import os
import re
import shutil
import subprocess
import unittest

from harness import SOURCE_ROOT, EngineTestCase, wait_for
from xlib import Display

# The desktop's interface schema, shared with the framework's tests.
SCHEMA = os.path.join(SOURCE_ROOT, "platform", "color_scheme", "tests",
                      "org.gnome.desktop.interface.gschema.xml")

# Each state the page reaches (or not, after a while), in order; the last one once the
# test has turned the desktop light.
SCRIPT = """
  if (location.pathname === '/') {
    const query = matchMedia('(prefers-color-scheme: dark)');
    const reached = (dark) => new Promise((resolve) => {
      const check = () => {
        if (query.matches !== dark) return;
        query.removeEventListener('change', check);
        resolve(true);
      };
      query.addEventListener('change', check);
      check();
      setTimeout(() => resolve(query.matches === dark), 15000);
    });
    (async () => {
      const states = {start: await reached(true)};
      await demo.invoke('set_appearance', {appearance: 'light'});
      states.light = await reached(false);
      await demo.invoke('set_appearance', {appearance: 'system'});
      states.system = await reached(true);
      await demo.report({states});
      demo.report({desktopLight: await reached(false)});
    })();
  }"""


class AppearanceTest(EngineTestCase):
    window_manager = True

    def settings_env(self, scheme):
        schemas = os.path.join(self.session.tmp, "schemas")
        os.makedirs(schemas, exist_ok=True)
        shutil.copy(SCHEMA, schemas)
        subprocess.run(["glib-compile-schemas", schemas], check=True)
        self.write_scheme(scheme)
        return {"GSETTINGS_BACKEND": "keyfile", "GSETTINGS_SCHEMA_DIR": schemas}

    def write_scheme(self, scheme):
        folder = os.path.join(self.session.home, ".config", "glib-2.0", "settings")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "keyfile")
        with open(path + ".new", "w") as f:
            f.write(f"[org/gnome/desktop/interface]\ncolor-scheme='{scheme}'\n")
        os.replace(path + ".new", path)

    def menu_bar_is_dark(self, window):
        geometry = self.session.xdotool("getwindowgeometry", window)
        x, y = map(int, re.search(r"Position: (\d+),(\d+)", geometry).groups())
        width = int(re.search(r"Geometry: (\d+)x", geometry).group(1))
        # The bar's right end, past its titles.
        with Display(self.session.display) as display:
            r, g, b = display.pixel(x + width - 10, y + 4)
        return 0.2126 * r + 0.7152 * g + 0.0722 * b < 128

    def test_following_the_system_shows_the_desktops_scheme_and_its_changes(self):
        self.start_script(SCRIPT, env=self.settings_env("prefer-dark"))
        self.assertEqual(self.report_value("states"),
                         {"start": True, "light": True, "system": True})
        window = wait_for("the main window", lambda: self.session.xdotool(
            "search", "--onlyvisible", "--name", "^Vortle$", check=False).split())[0]
        wait_for("a dark menu bar", lambda: self.menu_bar_is_dark(window))
        self.write_scheme("prefer-light")
        self.assertTrue(self.report_value("desktopLight"))
        wait_for("a light menu bar", lambda: not self.menu_bar_is_dark(window))


if __name__ == "__main__":
    unittest.main()
