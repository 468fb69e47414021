"""Folder choosers in the real shell: pick_folder and pick_folders from the engine's
page, answered by a stub osascript on the shell's search path (the test bundle has no
stand-ins beside it), and the real dialog of the bundle's osascript stand-in under a
window manager."""

import fcntl
import json
import os
import unittest

from harness import EngineTestCase, read_jsonl, wait_for
from xlib import Display

# Logs its arguments, then answers as a user would: the folder Documents in the single
# dialog, three folders in the multiple one, or a cancel when the file "cancel" exists.
STUB = r"""#!/usr/bin/python3
import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "runs.jsonl"), "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\n")
if os.path.exists(os.path.join(here, "cancel")):
    sys.stderr.write("0:190: execution error: User canceled. (-128)\n")
    sys.exit(1)
home = os.environ["HOME"]
if "multiple selections allowed" in sys.argv[2]:
    sys.stdout.write("".join(p + "\0" for p in [home + "/Documents/", "/", home + "/b c/"]) + "\n")
else:
    sys.stdout.write(home + "/Documents/\n")
"""

# Calls each command of CALLS in turn and reports every answer.
SCRIPT = """
  if (location.pathname === '/') {
    const calls = %s;
    (async () => {
      const answers = [];
      for (const [command, args] of calls) {
        try {
          answers.push({reply: await demo.invoke(command, args)});
        } catch (error) {
          answers.push({error: String(error)});
        }
      }
      demo.report({answers});
    })();
  }"""


# A dialog held open: logs its start, then waits for the test's lock on the file "held"
# before it answers the folder Documents.
HELD_STUB = r"""#!/usr/bin/python3
import fcntl, json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "runs.jsonl"), "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\n")
with open(os.path.join(here, "held"), "a") as held:
    fcntl.flock(held, fcntl.LOCK_SH)
home = os.environ["HOME"]
if "multiple selections allowed" in sys.argv[2]:
    sys.stdout.write(home + "/Documents/\0\n")
else:
    sys.stdout.write(home + "/Documents/\n")
"""

# Eight dialogs at once, then a task command that waits for nothing; reports how many
# dialogs had answered when it did, then every dialog's answer.
EIGHT_DIALOGS = """
  if (location.pathname === '/') {
    (async () => {
      let settled = 0;
      const picks = [];
      for (let i = 0; i < 8; i++) {
        const command = i % 2 ? 'pick_folders' : 'pick_folder';
        picks.push(demo.invoke(command, {}).then(
            (reply) => { settled++; return {reply}; },
            (error) => { settled++; return {error: String(error)}; }));
      }
      let instant;
      try { instant = {reply: await demo.invoke('game_capture')}; }
      catch (error) { instant = {error: String(error)}; }
      await demo.report({instant, settled});
      demo.report({dialogs: await Promise.all(picks)});
    })();
  }"""


class FoldersTest(EngineTestCase):
    def setUp(self):
        super().setUp()
        self.stubs = self.session.stub_programs({"osascript": STUB})
        os.makedirs(os.path.join(self.session.home, "Documents"))

    def answers(self, calls, path=True):
        self.start_script(SCRIPT % json.dumps(calls), bundle="e2e",
                          path=[self.stubs] if path else None)
        return self.report_value("answers")

    def runs(self):
        return read_jsonl(os.path.join(self.stubs, "runs.jsonl"))

    def test_the_chosen_folders_come_back_without_their_trailing_slash(self):
        home = self.session.home
        answers = self.answers([
            ["pick_folder", {"initial": "  ~/Documents "}],
            ["pick_folder", {"initial": "~/Missing"}],
            ["pick_folders", {"initial": "~"}],
        ])
        self.assertEqual(answers, [
            {"reply": home + "/Documents"},
            {"reply": home + "/Documents"},
            {"reply": [home + "/Documents", "/", home + "/b c"]},
        ])
        runs = self.runs()
        self.assertEqual([run[0] for run in runs], ["-e"] * 3)
        self.assertEqual([run[2:] for run in runs],
                         [["--", home + "/Documents"], ["--"], ["--", home + "/"]])
        self.assertIn("with multiple selections allowed", runs[2][1])
        self.assertNotIn("multiple", runs[0][1])

    def test_a_cancel_answers_null_or_an_empty_list(self):
        open(os.path.join(self.stubs, "cancel"), "w").close()
        answers = self.answers([["pick_folder", {}], ["pick_folders", {"initial": None}]])
        self.assertEqual(answers, [{"reply": None}, {"reply": []}])

    def test_eight_open_dialogs_leave_an_instant_command_its_answer(self):
        stubs = self.session.stub_programs({"osascript": HELD_STUB})
        with open(os.path.join(stubs, "held"), "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            self.start_script(EIGHT_DIALOGS, bundle="e2e", path=[stubs])
            # All eight are open together, and the instant command answered meanwhile.
            wait_for("eight open dialogs",
                     lambda: len(read_jsonl(os.path.join(stubs, "runs.jsonl"))) == 8)
            self.assertEqual(self.report_value("instant"), {"error": "No game is showing."})
            self.assertEqual(self.report_value("settled"), 0)
        home = self.session.home
        self.assertEqual(self.report_value("dialogs"),
                         [{"reply": home + "/Documents"}, {"reply": [home + "/Documents"]}] * 4)

    def test_without_osascript_the_start_error_is_the_answer(self):
        answers = self.answers([["pick_folder", {}], ["pick_folders", {}]], path=False)
        self.assertEqual(answers, [{"error": "No such file or directory"}] * 2)
        self.assertEqual(self.runs(), [])


class ChooserWindowTest(EngineTestCase):
    """The bundle's own osascript: its dialog as the window manager sees it."""

    window_manager = True

    def cancel_the_dialog(self, command, lang):
        """Opens the dialog from the page with LANG=lang; answers its title, the window it
        is transient for and the main window, then cancels it and checks the answer."""
        self.start_script(SCRIPT % json.dumps([[command, {"initial": "~"}]]),
                          env={"LANG": lang})
        # xdotool's --name matches no title outside ASCII: the title is read instead.
        dialog = wait_for("the dialog", lambda: self.session.xdotool(
            "search", "--onlyvisible", "--classname", "osascript", check=False).split())[0]
        main = self.session.xdotool("search", "--onlyvisible", "--name", "^Vortle$").split()
        with Display(self.session.display) as x:
            title = x.text(dialog, "_NET_WM_NAME")
            parent = x.cardinals(dialog, "WM_TRANSIENT_FOR")
        self.session.xdotool("windowactivate", "--sync", dialog)
        self.session.xdotool("key", "Escape")
        self.assertEqual(self.report_value("answers"),
                         [{"reply": [] if command == "pick_folders" else None}])
        return title, parent, [int(w) for w in main]

    def test_the_chooser_is_titled_in_english_over_the_shells_window(self):
        title, parent, main = self.cancel_the_dialog("pick_folder", "C.UTF-8")
        self.assertEqual(title, "Choose a Folder")
        self.assertEqual(parent, main)

    def test_several_folders_are_asked_for_in_chinese(self):
        title, parent, main = self.cancel_the_dialog("pick_folders", "zh_CN.UTF-8")
        self.assertEqual(title, "选择多个文件夹")
        self.assertEqual(parent, main)


if __name__ == "__main__":
    unittest.main()
