"""Folder choosers in the real shell: pick_folder and pick_folders from the engine's
page, answered by a stub osascript on the shell's search path (the test bundle has no
stand-ins beside it)."""

import json
import os
import unittest

from harness import EngineTestCase, read_jsonl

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

    def test_without_osascript_the_start_error_is_the_answer(self):
        answers = self.answers([["pick_folder", {}], ["pick_folders", {}]], path=False)
        self.assertEqual(answers, [{"error": "No such file or directory"}] * 2)
        self.assertEqual(self.runs(), [])


if __name__ == "__main__":
    unittest.main()
