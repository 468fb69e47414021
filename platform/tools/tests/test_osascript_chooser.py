"""The `osascript` stand-in: the folder choosers' programs, with the GTK dialog played
by the test."""

import contextlib
import importlib.machinery
import io
import os
import shutil
import subprocess
import types
import unittest

from standin_case import BIN, StandinCase


def load_standin():
    loader = importlib.machinery.SourceFileLoader("osascript_standin",
                                                  os.path.join(BIN, "osascript"))
    module = types.ModuleType(loader.name)
    loader.exec_module(module)
    return module


class FolderChooserTest(unittest.TestCase):
    def setUp(self):
        self.osa = load_standin()
        self.dialogs = []

    def choose(self, program, *rest, answer=None):
        """Runs main() with the dialog answering `answer` (None: cancelled)."""
        def dialog(initial, multiple):
            self.dialogs.append((initial, multiple))
            return answer
        self.osa.show_folder_dialog = dialog
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = self.osa.main(["-e", program, "--", *rest])
        return status, out.getvalue(), err.getvalue()

    def test_the_single_chooser_prints_the_folder_with_a_trailing_slash(self):
        cases = [(["/home/me/Documents"], "/home/me/Documents/\n"), (["/"], "/\n")]
        for answer, printed in cases:
            with self.subTest(answer=answer):
                status, out, _ = self.choose(self.osa.SINGLE_FOLDER_PROGRAM, "/srv", answer=answer)
                self.assertEqual((status, out), (0, printed))
        self.assertEqual(self.dialogs[0], ("/srv", False))

    def test_the_multiple_chooser_ends_each_path_with_a_nul(self):
        status, out, _ = self.choose(self.osa.MULTIPLE_FOLDER_PROGRAM,
                                     answer=["/a", "/b c/", "/"])
        self.assertEqual((status, out), (0, "/a/\0/b c/\0/\0\n"))
        self.assertEqual(self.dialogs, [(None, True)])

    def test_a_cancel_answers_the_user_canceled_error(self):
        for program in (self.osa.SINGLE_FOLDER_PROGRAM, self.osa.MULTIPLE_FOLDER_PROGRAM):
            with self.subTest(multiple=program == self.osa.MULTIPLE_FOLDER_PROGRAM):
                status, out, err = self.choose(program, answer=None)
                self.assertEqual((status, out), (1, ""))
                self.assertIn("User canceled. (-128)", err)

    def test_other_programs_open_no_dialog(self):
        for args in (["-e", "choose folder", "--"],
                     ["-e", self.osa.SINGLE_FOLDER_PROGRAM],
                     ["-e", self.osa.SINGLE_FOLDER_PROGRAM, "--", "/a", "/b"],
                     ["-e", self.osa.SINGLE_FOLDER_PROGRAM + "\n", "--"]):
            with self.subTest(args=args):
                self.osa.show_folder_dialog = lambda *a: self.fail("a dialog opened")
                with contextlib.redirect_stderr(io.StringIO()):
                    self.assertEqual(self.osa.main(args), 1)


class FolderChooserProgramTest(StandinCase):
    def test_without_a_display_it_fails_without_a_cancel(self):
        program = load_standin().SINGLE_FOLDER_PROGRAM
        done = self.run_standin("osascript", "-e", program, "--",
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
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp"],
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

    def answer(self, program, key):
        env = {"PATH": "/usr/bin:/bin", "HOME": self.tmp.name, "DISPLAY": self.display,
               "NO_AT_BRIDGE": "1"}
        chooser = subprocess.Popen([os.path.join(BIN, "osascript"), "-e", program, "--",
                                    self.folder], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            subprocess.run(["xdotool", "search", "--sync", "--name", "Choose a Folder"], env=env,
                           check=True, capture_output=True, timeout=30)
            subprocess.run(["xdotool", "key", key], env=env, check=True, timeout=30)
            out, err = chooser.communicate(timeout=30)
        finally:
            if chooser.poll() is None:
                chooser.kill()
                chooser.communicate()
        return chooser.returncode, out, err

    def test_return_chooses_the_initial_folder_and_escape_cancels(self):
        osa = load_standin()
        self.assertEqual(self.answer(osa.SINGLE_FOLDER_PROGRAM, "Return")[:2],
                         (0, self.folder + "/\n"))
        status, out, err = self.answer(osa.MULTIPLE_FOLDER_PROGRAM, "Escape")
        self.assertEqual((status, out), (1, ""))
        self.assertIn("User canceled. (-128)", err)


if __name__ == "__main__":
    unittest.main()
