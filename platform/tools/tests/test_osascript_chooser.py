"""The `osascript` stand-in's folder choosers as a program: without a display, and the real
GTK dialog on a private X display (the answers' formats: standins_test)."""

import os
import shutil
import subprocess
import unittest

from standin_case import BIN, SANITIZER_ENV, StandinCase


# The shell's two chooser programs, as it passes them.
SINGLE_FOLDER_PROGRAM = "\n".join([
    "on run argv",
    "if (count of argv) > 0 then",
    "set chosen to choose folder default location (POSIX file (item 1 of argv))",
    "else",
    "set chosen to choose folder",
    "end if",
    "return POSIX path of chosen",
    "end run",
])

MULTIPLE_FOLDER_PROGRAM = "\n".join([
    "on run argv",
    "if (count of argv) > 0 then",
    "set chosen to choose folder default location (POSIX file (item 1 of argv))"
    " with multiple selections allowed",
    "else",
    "set chosen to choose folder with multiple selections allowed",
    "end if",
    'set out to ""',
    "repeat with each in chosen",
    "set out to out & (POSIX path of each) & (character id 0)",
    "end repeat",
    "return out",
    "end run",
])


class FolderChooserProgramTest(StandinCase):
    def test_without_a_display_it_fails_without_a_cancel(self):
        done = self.run_standin("osascript", "-e", SINGLE_FOLDER_PROGRAM, "--",
                                env={"PATH": "/usr/bin:/bin", "DISPLAY": ""})
        self.assertEqual(done.returncode, 1)
        self.assertTrue(done.stderr.startswith("osascript: execution error: "), done.stderr)
        self.assertNotIn("-128", done.stderr)


@unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool"), "needs Xvfb and xdotool")
class FolderDialogTest(StandinCase):
    """The real GTK dialog on a private X display, answered with keys."""

    def setUp(self):
        super().setUp()
        read_end, write_end = os.pipe()
        # Only the abstract socket, and no lock file as root: nothing in /tmp.
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                                      "-nolisten", "unix", "-noreset",
                                      *(["-nolock"] if os.geteuid() == 0 else [])],
                                     pass_fds=[write_end], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as displays:
            self.display = ":" + displays.readline().strip()
        self.addCleanup(self.stop_xvfb)
        self.folder = os.path.join(self.tmp.name, "pick me")
        os.mkdir(self.folder)

    def stop_xvfb(self):
        self.xvfb.terminate()
        self.xvfb.wait(10)

    def answer(self, program, key, lang="C.UTF-8"):
        """The dialog's run after `key`, and the title it showed."""
        env = {**SANITIZER_ENV, "PATH": "/usr/bin:/bin", "HOME": self.tmp.name,
               "DISPLAY": self.display, "NO_AT_BRIDGE": "1", "LANG": lang}
        chooser = subprocess.Popen([os.path.join(BIN, "osascript"), "-e", program, "--",
                                    self.folder], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            # xdotool's --name matches no title outside ASCII: the title is read instead.
            shown = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--classname",
                                    "osascript"], env=env, check=True, capture_output=True,
                                   text=True, timeout=30).stdout.split()[0]
            title = subprocess.run(["xdotool", "getwindowname", shown], env=env, check=True,
                                   capture_output=True, text=True, timeout=30).stdout.strip()
            subprocess.run(["xdotool", "key", key], env=env, check=True, timeout=30)
            out, err = chooser.communicate(timeout=30)
        finally:
            if chooser.poll() is None:
                chooser.kill()
                chooser.communicate()
        return chooser.returncode, out, err, title

    def test_return_chooses_the_initial_folder_and_escape_cancels(self):
        status, out, _, title = self.answer(SINGLE_FOLDER_PROGRAM, "Return")
        self.assertEqual((status, out, title), (0, self.folder + "/\n", "Choose a Folder"))
        status, out, err, title = self.answer(MULTIPLE_FOLDER_PROGRAM, "Escape")
        self.assertEqual((status, out, title), (1, "", "Choose Folders"))
        self.assertIn("User canceled. (-128)", err)

    def test_the_title_is_in_the_systems_language(self):
        for program, title in ((SINGLE_FOLDER_PROGRAM, "选择文件夹"),
                               (MULTIPLE_FOLDER_PROGRAM, "选择多个文件夹")):
            with self.subTest(title):
                status, _, _, shown = self.answer(program, "Escape", lang="zh_CN.UTF-8")
                self.assertEqual((status, shown), (1, title))


if __name__ == "__main__":
    unittest.main()
