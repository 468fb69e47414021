"""Notifications in the real shell: a page posts through the desktop's notification
server (a fake one on the session's bus), a click on the notification brings its route
to the page, and without a server the commands say so."""

import json
import os
import queue
import subprocess
import sys
import threading
import unittest

from harness import EngineTestCase, build_dir

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_notifications.py")

# Commands whose answers or error texts a script collects under names of its own.
RECORDER = """
  const recorder = () => {
    const answers = {};
    const call = async (name, command, args) => {
      try { answers[name] = await demo.invoke(command, args); }
      catch (error) { answers[name] = 'failed: ' + error; }
    };
    return {answers, call};
  };
"""

# On the home page: ask for permission, post a tagged notification twice and two
# untagged ones with routes; remember a vtl-navigate across the navigation it causes.
# On the page the route opens: report where we are and what the event carried.
POST_SCRIPT = RECORDER + """
  if (location.pathname === '/') {
    addEventListener('vtl-navigate', (e) => sessionStorage.setItem('navigated', e.detail));
    (async () => {
      const {answers, call} = recorder();
      await call('permission', 'notification_permission', {});
      await call('prompted', 'notification_permission', {prompt: true});
      const tagged = {title: 'Build', body: 'running', route: 'settings', tag: 'build'};
      await call('first', 'notify_run', tagged);
      await call('again', 'notify_run', {...tagged, body: 'done'});
      await call('routed', 'notify_run',
                 {title: 'Vortle', body: 'Open the settings', route: '/settings', tag: ''});
      await call('dismissed', 'notify_run',
                 {title: 'About', body: '', route: '/settings/about?check=1', tag: ''});
      demo.report({answers});
    })();
  } else if (location.pathname === '/settings' && sessionStorage.getItem('navigated')) {
    demo.report({opened: location.pathname, navigated: sessionStorage.getItem('navigated')});
  }
"""

NO_SERVER_SCRIPT = RECORDER + """
  if (location.pathname === '/') {
    (async () => {
      const {answers, call} = recorder();
      await call('permission', 'notification_permission', {});
      await call('prompted', 'notification_permission', {prompt: true});
      await call('after', 'notification_permission', {prompt: null});
      await call('post', 'notify_run', {title: 'T', body: 'B', route: '/', tag: ''});
      demo.report({answers});
    })();
  }
"""


class NotificationServer:
    """The fake server: its Notify calls as they come, and the user's actions."""

    def __init__(self, session, markup=False, hold=False):
        self.calls = queue.Queue()
        self.held = queue.Queue()
        self.spoofed = queue.Queue()
        self.proc = subprocess.Popen([sys.executable, "-B", SERVER, *(["--markup"] if markup else []),
                                      *(["--hold"] if hold else [])],
                                     env=session.base_env(),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise AssertionError("the notification server did not start")
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            if line.strip() == "spoofed":
                self.spoofed.put(True)
                continue
            call = json.loads(line)
            (self.held if "held" in call else self.calls).put(call)

    def next_call(self, timeout=60):
        return self.calls.get(timeout=timeout)

    def act(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def spoof(self, command):
        """A signal from another peer than the server; answers once it was sent."""
        self.act(command)
        self.spoofed.get(timeout=60)

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)
        self.proc.stdout.close()


class NotifyTest(EngineTestCase):
    def start(self, script):
        return self.start_script(script)

    def test_a_click_on_the_notification_brings_its_route_to_the_page(self):
        server = NotificationServer(self.session)
        self.addCleanup(server.close)
        self.start(POST_SCRIPT)

        first, again, routed, dismissed = [server.next_call() for _ in range(4)]
        self.assertEqual((first["summary"], first["body"], first["replaces_id"]),
                         ("Build", "running", 0))
        # From the product, with the bundle's icon, tied to the bundle's desktop entry (the
        # same for every engine home).
        icon = os.path.join(build_dir(), "Vortle.app", "Contents", "Resources", "icon.png")
        for call in (first, routed):
            self.assertEqual((call["app_name"], call["app_icon"], call["hints"]),
                             ("Vortle", "file://" + icon, {"desktop-entry": "test.vortle.desktop"}))
        self.assertIn("default", first["actions"][::2])
        # The same tag replaces the notification it posted before.
        self.assertEqual((again["body"], again["replaces_id"], again["id"]),
                         ("done", first["id"], first["id"]))
        self.assertEqual((routed["summary"], routed["body"], routed["replaces_id"]),
                         ("Vortle", "Open the settings", 0))
        answers = self.report_value("answers")
        self.assertEqual(answers, {"permission": "granted", "prompted": "granted",
                                   "first": None, "again": None, "routed": None,
                                   "dismissed": None})
        self.assertNotEqual(dismissed["id"], routed["id"])

        # Another peer's signals are nobody's click: its ActionInvoked opens nothing, its
        # NotificationClosed forgets nothing. Dismissing one opens nothing, a click on the
        # tagged one (no application route) only shows the main window, a click on the
        # routed one opens its route: the page reports the first route it was sent.
        server.spoof(f"spoof {dismissed['id']} default")
        server.spoof(f"spoof-close {routed['id']}")
        server.act(f"close {dismissed['id']}")
        server.act(f"invoke {first['id']} default")
        server.act(f"invoke {routed['id']} default")
        opened = self.report_where(lambda r: "opened" in r)
        self.assertEqual(opened, {"opened": "/settings", "navigated": "/settings"})

    def test_a_server_that_reads_markup_gets_the_body_escaped(self):
        server = NotificationServer(self.session, markup=True)
        self.addCleanup(server.close)
        self.start(RECORDER + """
          if (location.pathname === '/') {
            (async () => {
              const {answers, call} = recorder();
              await call('post', 'notify_run',
                         {title: 'a < b & <b>c</b>', body: 'a < b & <b>c</b> "d" &amp;',
                          route: '', tag: ''});
              demo.report({answers});
            })();
          }
        """)
        posted = server.next_call()
        self.assertEqual(self.report_value("answers"), {"post": None})
        # The title is never markup.
        self.assertEqual((posted["summary"], posted["body"]),
                         ("a < b & <b>c</b>", 'a &lt; b &amp; &lt;b&gt;c&lt;/b&gt; "d" &amp;amp;'))

    def test_requests_the_server_holds_keep_no_worker(self):
        # Eight requests, twice the task runtime's workers, wait on a server that holds
        # its answers; a task command that needs no server answers meanwhile.
        server = NotificationServer(self.session, hold=True)
        self.addCleanup(server.close)
        self.start(RECORDER + """
          if (location.pathname === '/') {
            (async () => {
              const {answers, call} = recorder();
              const held = [];
              for (let i = 0; i < 4; i++) {
                held.push(call('post' + i, 'notify_run',
                               {title: 'T' + i, body: 'B', route: '/', tag: 'held-' + i}));
                held.push(call('ask' + i, 'notification_permission', {prompt: i % 2 === 0}));
              }
              await call('instant', 'game_capture', {});
              demo.report({instant: answers.instant, before: Object.keys(answers).length});
              await Promise.all(held);
              demo.report({answers});
            })();
          }
        """)
        instant = self.report_where(lambda r: "instant" in r)
        self.assertEqual(instant, {"instant": "failed: No game is showing.", "before": 1})
        held = sorted(server.held.get(timeout=60)["held"] for _ in range(8))
        self.assertEqual(held, ["GetCapabilities"] * 4 + ["GetServerInformation"] * 4)
        server.act("answer")
        posted = sorted(server.next_call()["summary"] for _ in range(4))
        self.assertEqual(posted, ["T0", "T1", "T2", "T3"])
        answers = self.report_value("answers")
        expected = {"instant": "failed: No game is showing."}
        for i in range(4):
            expected.update({f"post{i}": None, f"ask{i}": "granted"})
        self.assertEqual(answers, expected)

    def test_without_a_notification_server(self):
        self.start(NO_SERVER_SCRIPT)
        answers = self.report_value("answers")
        self.assertEqual(answers["permission"], "default")
        # Asked and not answered: refused from then on.
        self.assertEqual(answers["prompted"], "denied")
        self.assertEqual(answers["after"], "denied")
        self.assertTrue(answers["post"].startswith("failed: "), answers["post"])
        self.assertIn("org.freedesktop.Notifications", answers["post"])


if __name__ == "__main__":
    unittest.main()
