"""The shell's scripts in its pages run as from a user action, as the Mac's do: the
listeners of the shell's events see navigator.userActivation active and may open a
window."""

import unittest

from harness import EngineTestCase, LoopbackServer, QuietHandler
from test_notify import NotificationServer

# A game that answers the page's message with the activation its vtl-host listener saw.
GAME_PAGE = b"""<!doctype html><script>
addEventListener('vtl-host', () => __vtlHost.post({active: navigator.userActivation.isActive}));
</script>"""

# Waits until the activation a script of the shell left has run out (WebKit keeps it for
# a few seconds), so that what a listener sees is its own script's.
EXPIRED = """
  const active = () => navigator.userActivation.isActive;
  const expired = () => new Promise((done) => {
    const check = () => active() ? setTimeout(check, 100) : done();
    check();
  });
  const once = (type, look) => new Promise((done) => addEventListener(
      type, (e) => done(look(e)), {once: true}));
"""

# On the main page, one event after another: what each listener saw (vtl-shell from the
# demo page's log, whose listener ran before this script), and whether window.open gave
# a window.
EVENTS_SCRIPT = EXPIRED + """
  if (demo.marks().label === 'main' && location.pathname === '/') (async () => {
    const seen = {'vtl-shell': demo.log.find((e) => e.type === 'vtl-shell').active};
    await expired();
    const zoomed = once('vtl-zoom', () => [active(), window.open('/settings') !== null]);
    demo.invoke('set_zoom', {percent: 110});
    const [zoomActive, opened] = await zoomed;
    seen['vtl-zoom'] = zoomActive;
    await expired();
    const loaded = once('vtl-game-loaded', active);
    demo.invoke('game_place', {url: %r, reload: 0, x: 40, y: 40, width: 320, height: 240,
                               visible: true});
    seen['vtl-game-loaded'] = await loaded;
    await expired();
    const told = once('vtl-game', (e) => [active(), e.detail.active]);
    demo.invoke('game_post', {message: 'ping'});
    [seen['vtl-game'], seen['vtl-host']] = await told;
    demo.report({seen, opened});
  })();
"""

# The route of a notification's click, kept across the navigation the demo page makes.
ROUTE_SCRIPT = EXPIRED + """
  if (demo.marks().label === 'main' && location.pathname === '/') {
    addEventListener('vtl-navigate', (e) => sessionStorage.setItem('navigate', JSON.stringify({
      route: e.detail, active: active(), opened: window.open('/links') !== null})));
    demo.invoke('notify_run', {title: 'Vortle', body: 'Settings', route: '/settings', tag: ''})
        .then(expired).then(() => demo.report({ready: true}));
  } else if (location.pathname === '/settings' && sessionStorage.getItem('navigate')) {
    demo.report({navigate: JSON.parse(sessionStorage.getItem('navigate'))});
  }
"""

# Game full screen, ended by Escape: what the page's listener saw.
ESCAPE_SCRIPT = EXPIRED + """
  if (demo.marks().label === 'main' && location.pathname === '/') {
    addEventListener('vtl-game-fullscreen', (e) => demo.report({ended: e.detail,
                                                                active: active()}));
    once('vtl-game-loaded', () => demo.invoke('game_fullscreen', {on: true})).then(() => {
      const ready = () => innerWidth >= screen.width && document.hasFocus() && !active();
      const wait = () => ready() ? demo.report({ready: true}) : setTimeout(wait, 100);
      wait();
    });
    demo.invoke('game_place', {url: %r, reload: 0, x: 40, y: 40, width: 320, height: 240,
                               visible: true});
  }
"""


class ActivationTest(EngineTestCase):
    window_manager = True  # full screen, and the key that ends it

    def game(self):
        class Game(QuietHandler):
            def do_GET(self):
                self.send(GAME_PAGE)

        game = LoopbackServer(Game)
        self.addCleanup(game.close)
        return f"http://127.0.0.1:{game.port}/game.html"

    def test_listeners_of_the_shells_events_run_as_from_a_user_action(self):
        self.start_script(EVENTS_SCRIPT % self.game(), bundle="e2e")
        report = self.report_where(lambda r: "seen" in r)
        self.assertEqual(report["seen"], {name: True for name in (
            "vtl-shell", "vtl-zoom", "vtl-game-loaded", "vtl-game", "vtl-host")})
        self.assertTrue(report["opened"])

    def test_a_route_from_a_notification_click_runs_as_from_a_user_action(self):
        server = NotificationServer(self.session)
        self.addCleanup(server.close)
        self.start_script(ROUTE_SCRIPT)
        posted = server.next_call()
        self.report_where(lambda r: r.get("ready"))
        server.act(f"invoke {posted['id']} default")
        self.assertEqual(self.report_value("navigate"),
                         {"route": "/settings", "active": True, "opened": True})

    def test_the_end_of_game_full_screen_by_escape_runs_as_from_a_user_action(self):
        self.start_script(ESCAPE_SCRIPT % self.game(), bundle="e2e")
        self.report_where(lambda r: r.get("ready"))
        self.session.xdotool("key", "Escape")
        self.assertEqual(self.report_where(lambda r: "ended" in r),
                         {"ended": {"on": False}, "active": True})


if __name__ == "__main__":
    unittest.main()
