"""The demo engine's tool and server, run as the desktop shell runs them."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "vtl")


def pid_gone(pid, seconds=5):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except OSError:
            return True
        time.sleep(0.05)
    return False


class DemoEngineTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.home = os.path.join(self.tmp, "data")
        self.tool = TOOL

    def tearDown(self):
        self.vtl("stop", "--no-start")
        shutil.rmtree(self.tmp, ignore_errors=True)

    def vtl(self, *args, tool=None):
        """(reply or None, stdout, stderr) of one run with --json."""
        done = subprocess.run([tool or self.tool, *args, "--json"], capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=30,
                              env=dict(os.environ, VTL_HOME=self.home))
        try:
            reply = json.loads(done.stdout)
        except ValueError:
            reply = None
        return reply, done.stdout, done.stderr

    def data(self, *args, tool=None):
        reply, out, err = self.vtl(*args, tool=tool)
        self.assertIsNotNone(reply, out + err)
        self.assertIs(reply["ok"], True, reply)
        return reply["result"]["data"]

    def error(self, *args):
        reply, out, err = self.vtl(*args)
        self.assertIsNotNone(reply, out + err)
        self.assertIs(reply["ok"], False)
        return reply["error"]["message"]

    def settings(self, value):
        os.makedirs(self.home, exist_ok=True)
        with open(os.path.join(self.home, "demo-engine.json"), "w") as f:
            json.dump(value, f)

    def engine_pid(self):
        with open(os.path.join(self.home, "engine.json")) as f:
            return json.load(f)["pid"]

    def test_open_starts_the_engine_once_and_serves_the_ui(self):
        self.assertEqual(self.error("status", "--no-start"), "The engine is not running.")
        url = self.data("open", "--no-browser")["url"]
        self.assertRegex(url, r"^http://127\.0\.0\.1:\d+/$")
        pid = self.engine_pid()
        self.assertEqual(self.data("open", "--no-browser")["url"], url)
        self.assertEqual(self.engine_pid(), pid)
        self.assertTrue(self.data("status", "--no-start")["running"])
        for path, text in (("", "Vortle demo engine"), ("login?then=%2Fsettings", "id=\"then\""),
                           ("settings", "ui.json"), ("settings/about", "About")):
            with urllib.request.urlopen(url + path, timeout=10) as r:
                self.assertIn(text, r.read().decode())

    def test_stop(self):
        self.data("open", "--no-browser")
        pid = self.engine_pid()
        self.assertEqual(self.data("stop", "--no-start"), {"stopped": True})
        self.assertTrue(pid_gone(pid))
        self.assertEqual(self.error("stop", "--no-start"), "The engine is not running.")
        self.assertEqual(self.error("status", "--no-start"), "The engine is not running.")

    def test_status_reports_the_engine_copy_of_a_bundle(self):
        bundle = os.path.join(self.tmp, "Vortle.app", "Contents")
        os.makedirs(os.path.join(bundle, "MacOS"))
        shutil.copy(TOOL, os.path.join(bundle, "MacOS", "vtl"))
        resources = os.path.join(bundle, "Resources", "vtl")
        shutil.copytree(os.path.join(HERE, "..", "ui"), os.path.join(resources, "ui"))
        with open(os.path.join(resources, "node"), "w") as f:
            f.write("#!/bin/sh\n")
        with open(os.path.join(resources, "VERSION"), "w") as f:
            f.write(" 1.2.3-demo\n")
        # Started through a symbolic link, the tool still belongs to the bundle it is in.
        link = os.path.join(self.tmp, "vtl-link")
        os.symlink(os.path.join(bundle, "MacOS", "vtl"), link)
        for tool in (os.path.join(bundle, "MacOS", "vtl"), link):
            status = self.data("status", tool=tool)
            self.assertEqual(status["desktopRuntime"], os.path.realpath(os.path.join(resources, "node")))
            self.assertEqual(status["engineVersion"], "1.2.3-demo")
            self.assertEqual((status["jobsRunning"], status["processesRunning"]), (0, 0))
        self.data("open", "--no-browser", tool=os.path.join(bundle, "MacOS", "vtl"))
        # Once it runs, every copy reports the runtime of the copy that started it.
        status = self.data("status", "--no-start")
        self.assertEqual(status["desktopRuntime"], os.path.realpath(os.path.join(resources, "node")))
        self.assertEqual(status["engineVersion"], "1.2.3-demo")

    def test_misbehaviour_from_settings(self):
        self.settings({"refuse": "Engine says no."})
        for args in (("status",), ("open", "--no-browser"), ("stop", "--no-start")):
            self.assertEqual(self.error(*args), "Engine says no.")

        self.settings({"refuse": {"open": "No opening."}})
        self.assertEqual(self.error("open", "--no-browser"), "No opening.")
        self.data("status")

        self.settings({"noJson": True, "stderr": "  broken tool  "})
        reply, out, err = self.vtl("open", "--no-browser")
        self.assertIsNone(reply)
        self.assertNotEqual(out.strip(), "")
        self.assertEqual(err.strip(), "broken tool")

        self.settings({"runtime": None, "jobsRunning": 2, "processesRunning": 1})
        status = self.data("status")
        self.assertNotIn("desktopRuntime", status)
        self.assertEqual((status["jobsRunning"], status["processesRunning"]), (2, 1))

        self.settings({"runtime": "/elsewhere/node", "version": "9.9.9"})
        status = self.data("status")
        self.assertEqual((status["desktopRuntime"], status["engineVersion"]),
                         ("/elsewhere/node", "9.9.9"))

    def test_runs_are_logged_and_reports_kept(self):
        url = self.data("open", "--no-browser")["url"]
        self.data("status")
        with open(os.path.join(self.home, "vtl-calls.jsonl")) as f:
            calls = [json.loads(line)["args"] for line in f]
        self.assertEqual(calls, [["open", "--no-browser", "--json"], ["status", "--json"]])
        for value in ({"seen": 1}, ["two"]):
            request = urllib.request.Request(url + "report", data=json.dumps(value).encode(),
                                             headers={"Content-Type": "application/json"})
            urllib.request.urlopen(request, timeout=10).close()
        # /reset drops the connection without an answer, and is kept among the reports.
        with self.assertRaises(OSError):
            urllib.request.urlopen(url + "reset?n=1", timeout=10).close()
        with urllib.request.urlopen(url + "reports", timeout=10) as r:
            self.assertEqual(json.load(r), [{"seen": 1}, ["two"], {"reset": "/reset?n=1"}])

    def test_test_script_and_download(self):
        self.settings({"testScript": "demo.report({hello: 1});"})
        url = self.data("open", "--no-browser")["url"]
        with urllib.request.urlopen(url + "test-script.js", timeout=10) as r:
            self.assertEqual(r.read().decode(), "demo.report({hello: 1});")
        with urllib.request.urlopen(url + "download/report.pdf", timeout=10) as r:
            self.assertEqual(r.headers["Content-Disposition"], 'attachment; filename="report.pdf"')
            self.assertTrue(r.read().startswith(b"%PDF"))

    def test_the_engine_ends_with_its_data_folder(self):
        self.data("open", "--no-browser")
        pid = self.engine_pid()
        shutil.rmtree(self.home)
        self.assertTrue(pid_gone(pid))


if __name__ == "__main__":
    unittest.main()
