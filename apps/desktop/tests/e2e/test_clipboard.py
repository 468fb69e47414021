"""Clipboard files in the real shell: another program owns the CLIPBOARD selection
with a list of files, and the engine's page reads them through read_clipboard_files."""

import base64
import os
import subprocess
import tempfile
import unittest
import urllib.parse

from harness import EngineTestCase, build_dir

# Owns the CLIPBOARD selection and serves each target given on the command line as
# TARGET=TEXT pairs until it is stopped; "ready" on stdout once it owns it.
OWNER = r"""
import sys
import gi
gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, Gtk

contents = dict(arg.split('=', 1) for arg in sys.argv[1:])
clipboard = Gdk.Atom.intern('CLIPBOARD', False)
window = Gtk.Invisible()
window.realize()
for target in contents:
    Gtk.selection_add_target(window, clipboard, Gdk.Atom.intern(target, False), 0)

def serve(widget, data, info, time):
    target = data.get_target().name()
    if target in contents:
        data.set(data.get_target(), 8, contents[target].encode())

window.connect('selection-get', serve)
if not Gtk.selection_owner_set(window, clipboard, Gdk.CURRENT_TIME):
    sys.exit('could not own the clipboard')
print('ready', flush=True)
Gtk.main()
"""

# Asks until the window has the focus (an unfocused window answers an empty list).
PASTE_SCRIPT = """
  if (demo.marks().label === 'main' && location.pathname === '/') {
    let tries = 0;
    const paste = () => demo.invoke('read_clipboard_files').then((files) => {
      if (files.length === 0 && ++tries < 40) return setTimeout(paste, 250);
      demo.report({paste: files});
    }, (error) => demo.report({paste: 'failed: ' + error}));
    paste();
  }"""


def file_uri(path):
    return "file://" + urllib.parse.quote(path)


class ClipboardTest(EngineTestCase):
    window_manager = True  # the window must have the focus

    def setUp(self):
        super().setUp()
        self.files = tempfile.mkdtemp(dir=self.session.tmp)

    def write(self, name, data):
        path = os.path.join(self.files, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def own_clipboard(self, contents):
        owner = subprocess.Popen(
            ["/usr/bin/python3", "-c", OWNER, *(f"{k}={v}" for k, v in contents.items())],
            env=self.session.base_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)

        def stop():
            owner.terminate()
            owner.wait(10)
            owner.stdout.close()
            owner.stderr.close()

        self.addCleanup(stop)
        if owner.stdout.readline().strip() != "ready":
            owner.wait(10)
            self.fail("the clipboard owner did not start: " + owner.stderr.read())

    def paste(self, env=None):
        self.start_script(PASTE_SCRIPT, env=env)
        return self.report_value("paste")

    def test_file_addresses_are_read_as_pasted_files(self):
        text = self.write("a b.txt", b"hello")
        image = self.write("dot.png", bytes(range(256)))
        os.utime(text, ns=(1700000000123456789, 1700000000123456789))
        folder = os.path.join(self.files, "folder")
        os.mkdir(folder)
        uris = [file_uri(text), "https://example.com/", file_uri(folder), file_uri(image),
                "file://" + text]  # the same file again, unescaped
        self.own_clipboard({"text/uri-list": "\r\n".join(["# copied", *uris]) + "\r\n"})
        files = self.paste()
        self.assertEqual(files, [
            {"base64": base64.b64encode(b"hello").decode(), "lastModified": 1700000000123,
             "name": "a b.txt"},
            {"base64": base64.b64encode(bytes(range(256))).decode(),
             "lastModified": int(os.stat(image).st_mtime_ns // 1000000), "name": "dot.png"},
        ])

    def test_the_file_managers_list_when_no_file_address_is_usable(self):
        copied = self.write("copied.txt", b"from the file manager")
        self.own_clipboard({
            "text/uri-list": "https://example.com/\r\n",
            "x-special/gnome-copied-files": "copy\n" + file_uri(copied),
        })
        files = self.paste()
        self.assertEqual([(f["name"], base64.b64decode(f["base64"])) for f in files],
                         [("copied.txt", b"from the file manager")])

    def test_the_file_managers_list_alone_is_found_through_the_targets(self):
        # No "text/uri-list" among the owner's targets at all: only its TARGETS answer
        # tells that the file managers' list is there.
        copied = self.write("only.txt", b"offered as copied files only")
        self.own_clipboard({"x-special/gnome-copied-files": "copy\n" + file_uri(copied)})
        files = self.paste()
        self.assertEqual([(f["name"], base64.b64decode(f["base64"])) for f in files],
                         [("only.txt", b"offered as copied files only")])

    def test_a_file_replaced_between_its_look_and_its_open_ends_the_paste(self):
        copied = self.write("copied.txt", b"as copied")
        other = self.write("other.txt", b"put in its place")
        self.own_clipboard({"text/uri-list": file_uri(copied) + "\r\n"})
        # A library preloaded into the shell renames the other file over the copied one
        # just before the shell opens it.
        env = {"LD_PRELOAD": os.path.join(build_dir(), "e2e", "swap_on_open.so"),
               "VTL_SWAP_PATH": copied, "VTL_SWAP_WITH": other}
        sanitizer = self.session.base_env().get("ASAN_OPTIONS")
        if sanitizer:  # the library comes before the sanitizer's runtime
            env["ASAN_OPTIONS"] = sanitizer + ":verify_asan_link_order=0"
        self.assertEqual(self.paste(env),
                         "failed: A copied file changed while reading. Copy it again.")
        with open(copied, "rb") as f:
            self.assertEqual(f.read(), b"put in its place")


if __name__ == "__main__":
    unittest.main()
