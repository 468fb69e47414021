"""The bundle's desktop entry: how Linux desktops know the shell (its name, icon and
program; the launcher a dock shows the badge on), named after the bundle's identifier
("test.vortle.desktop.desktop") as the shell's windows and notifications name it.

    desktop_entry.py bundle BUNDLE    writes the bundle's own copy (at build time):
                                      BUNDLE/Contents/Resources/<identifier>.desktop
    desktop_entry.py install BUNDLE   installs it for the current user, pointing at
                                      BUNDLE where it is now, in
                                      ${XDG_DATA_HOME:-~/.local/share}/applications
    desktop_entry.py remove BUNDLE    removes that again

Everything comes from BUNDLE/Contents/Info.plist: CFBundleIdentifier, CFBundleName,
CFBundleExecutable (in Contents/MacOS) and CFBundleIconFile (in Contents/Resources).
"""

import os
import plistlib
import shutil
import subprocess
import sys


def exec_argument(path):
    """A path as one argument of Exec, quoted where freedesktop.org's desktop entry rules ask,
    with its escapes (those of a quoted argument, then those of a string value)."""
    if all(c.isascii() and (c.isalnum() or c in "/._+-") for c in path):
        return path
    quoted = "".join("\\" + c if c in '"`$\\' else c for c in path).replace("\\", "\\\\")
    return '"' + quoted.replace("%", "%%") + '"'


def string_value(text):
    return text.replace("\\", "\\\\")


def read_info(bundle):
    path = os.path.join(bundle, "Contents", "Info.plist")
    try:
        with open(path, "rb") as f:
            return plistlib.load(f)
    except (OSError, plistlib.InvalidFileException) as error:
        raise SystemExit(f"{bundle} is no built bundle: {error}")


def read_bundle(bundle):
    bundle = os.path.realpath(bundle)
    info = read_info(bundle)
    identifier = info["CFBundleIdentifier"]
    program = os.path.join(bundle, "Contents", "MacOS", info["CFBundleExecutable"])
    icon = os.path.join(bundle, "Contents", "Resources", info["CFBundleIconFile"])
    for path in (program, icon):
        if not os.path.isfile(path):
            raise SystemExit(f"{path} is missing: is {bundle} a built bundle?")
    if any(c in path for path in (program, icon) for c in "\n\r\t"):
        raise SystemExit(f"a desktop entry cannot name {bundle}")
    entry = "\n".join([
        "[Desktop Entry]",
        "Type=Application",
        "Name=" + string_value(info["CFBundleName"]),
        "Exec=" + exec_argument(program),
        "Icon=" + string_value(icon),
        "Terminal=false",
        "Categories=Game;",
        # The class of the shell's X11 windows: docks that go by it find the entry too.
        "StartupWMClass=" + identifier,
        "",
    ])
    return identifier, entry


def applications_folder():
    data = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local",
                                                           "share")
    return os.path.join(data, "applications")


def refresh(folder):
    """Lets the desktop's cache of entries know, where the desktop keeps one."""
    if shutil.which("update-desktop-database"):
        subprocess.run(["update-desktop-database", folder], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".new", path)


def main(argv):
    if len(argv) != 3 or argv[1] not in ("bundle", "install", "remove"):
        raise SystemExit(__doc__)
    action, bundle = argv[1], argv[2]
    if action == "remove":
        identifier, entry = read_info(bundle)["CFBundleIdentifier"], None
    else:
        identifier, entry = read_bundle(bundle)
    name = identifier + ".desktop"
    if action == "bundle":
        write(os.path.join(bundle, "Contents", "Resources", name), entry)
        return
    folder = applications_folder()
    path = os.path.join(folder, name)
    if action == "install":
        write(path, entry)
        print(f"Installed {path}")
    elif os.path.exists(path):
        os.remove(path)
        print(f"Removed {path}")
    else:
        print(f"{path} was not installed")
    refresh(folder)


if __name__ == "__main__":
    main(sys.argv)
