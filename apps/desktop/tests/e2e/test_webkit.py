"""The shell's WebKit adjustments in the real bundle: a page's alert, confirm and prompt
answered from native modal dialogs driven by key presses, pointer lock granted on a
click, and the movement repair script in every frame (its rules checked in the page's own JavaScript engine on stand-in events)."""

import json
import os
import re
import time

from harness import SOURCE_ROOT, EngineTestCase
IN_MAIN_ONLY = (1150, 700)  # see test_navigation.py


def movement_script():
    path = os.path.join(SOURCE_ROOT, "apps", "desktop", "src", "webkit", "webkit_plugin.cpp")
    with open(path, encoding="utf-8") as f:
        return re.search(r'R"JS\((.*?)\)JS"', f.read(), re.S).group(1)


# Runs the repair script against stand-in event classes, so trusted and coalesced events
# can be made; reports every rule's outcome.
MOVEMENT_RULES = r"""
function standIns(withCoalesced) {
  function MouseEvent() {}
  Object.defineProperty(MouseEvent.prototype, 'movementX',
      {get() { return this.mx; }, configurable: true, enumerable: true});
  Object.defineProperty(MouseEvent.prototype, 'movementY',
      {get() { return this.my; }, configurable: true, enumerable: false});
  function PointerEvent() {}
  PointerEvent.prototype = Object.create(MouseEvent.prototype);
  if (withCoalesced) PointerEvent.prototype.getCoalescedEvents = function () { return this.list; };
  const listeners = {};
  const win = {addEventListener(type, fn, capture) { listeners[type] = {fn, capture}; }};
  const make = (Kind, mx, my, extra) => Object.assign(new Kind(), {mx, my, isTrusted: true}, extra);
  return {MouseEvent, PointerEvent, win, listeners, make,
          fire(type, event) { listeners[type].fn(event); return event; }};
}
function run(env) {
  new Function('window', 'PointerEvent', 'MouseEvent', SCRIPT)(env.win, env.PointerEvent,
                                                               env.MouseEvent);
}
const out = {};
{
  const e = standIns(true);
  run(e);
  const d = Object.getOwnPropertyDescriptor(e.MouseEvent.prototype, 'movementX');
  out.capture = e.listeners.pointermove.capture === true && e.listeners.mousemove.capture === true;
  out.descriptor = [typeof d.get, d.set, d.configurable, d.enumerable,
                    Object.getOwnPropertyDescriptor(e.MouseEvent.prototype, 'movementY').enumerable];
  const list = [e.make(e.PointerEvent, 2, 1), e.make(e.PointerEvent, 3, 1), e.make(e.PointerEvent, 4, 1)];
  const outer = e.fire('pointermove', e.make(e.PointerEvent, 4, 1, {list, timeStamp: 10}));
  const mouse = e.fire('mousemove', e.make(e.MouseEvent, 4, 1, {timeStamp: 10}));
  out.summed = [outer.movementX, outer.movementY, mouse.movementX, mouse.movementY];
  out.coalesced = list.map((c) => c.movementX);
  const after = e.fire('mousemove', e.make(e.MouseEvent, 5, 5, {timeStamp: 10}));
  out.pendingUsedOnce = after.movementX;
  const single = e.fire('pointermove', e.make(e.PointerEvent, 7, 7,
      {list: [e.make(e.PointerEvent, 7, 7)], timeStamp: 20}));
  out.single = [single.movementX, e.fire('mousemove', e.make(e.MouseEvent, 7, 7, {timeStamp: 20})).movementX];
  const untrusted = e.fire('pointermove', e.make(e.PointerEvent, 1, 1,
      {list: [e.make(e.PointerEvent, 5, 0), e.make(e.PointerEvent, 5, 0)], timeStamp: 30, isTrusted: false}));
  out.untrusted = untrusted.movementX;
  e.fire('pointermove', e.make(e.PointerEvent, 1, 1, {list, timeStamp: 40}));
  e.fire('mousemove', e.make(e.MouseEvent, 1, 1, {timeStamp: 40, isTrusted: false}));
  out.afterUntrustedMouse = e.fire('mousemove', e.make(e.MouseEvent, 1, 1, {timeStamp: 40})).movementX;
  e.fire('pointermove', e.make(e.PointerEvent, 1, 1, {list, timeStamp: 50}));
  out.otherTime = e.fire('mousemove', e.make(e.MouseEvent, 1, 1, {timeStamp: 51})).movementX;
  out.recordEmptied = e.fire('mousemove', e.make(e.MouseEvent, 1, 1, {timeStamp: 50})).movementX;
}
{
  const e = standIns(false);
  const before = Object.getOwnPropertyDescriptor(e.MouseEvent.prototype, 'movementX');
  run(e);
  out.withoutCoalesced = Object.getOwnPropertyDescriptor(e.MouseEvent.prototype, 'movementX').get ===
      before.get && Object.keys(e.listeners).length === 0;
}
// The repair script ran at document start in this page: it left no name behind.
out.globals = ['sums', 'pending', 'getX', 'getY', 'proto', 'redefine'].filter((k) => k in window);
demo.report({movement: out});
"""


class WebKitTest(EngineTestCase):
    window_manager = True  # the modal dialogs must get the keyboard

    def start(self, script):
        return self.start_script(script)

    def xdotool(self, *args):
        self.session.xdotool(*args)

    def test_alert_confirm_and_prompt_are_answered_from_native_dialogs(self):
        # Each step reports, then the next panel opens a moment later.
        self.start("""
            if (location.pathname === '/') {
              const steps = [
                () => ({alert: alert('Saved') === undefined}),
                () => ({confirmOk: confirm('Sure?')}),
                () => ({confirmEscape: confirm('Sure?')}),
                () => ({promptDefault: prompt('Name?', 'Ann')}),
                () => ({promptTyped: prompt('Name?', 'Ann')}),
                () => ({promptCancel: prompt('Name?', 'Ann')}),
              ];
              const next = (i) => {
                if (i === steps.length) return;
                demo.report(steps[i]()).then(() => setTimeout(() => next(i + 1), 300));
              };
              setTimeout(() => next(0), 500);
            }""")
        answers = [
            ("alert", ["key", "Return"], True),
            ("confirmOk", ["key", "Return"], True),
            ("confirmEscape", ["key", "Escape"], False),
            ("promptDefault", ["key", "Return"], "Ann"),
            ("promptTyped", ["key", "ctrl+a", "type", "Bob 1"], "Bob 1"),
            ("promptCancel", ["key", "Escape"], None),
        ]
        for key, keys, expected in answers:
            time.sleep(1.5)  # the dialog is up and has the focus
            self.xdotool(*keys)
            if key == "promptTyped":
                time.sleep(0.3)
                self.xdotool("key", "Return")
            self.assertEqual(self.report_value(key), expected, key)

    def start_with_cover(self, on_click):
        # A button over the whole main page: the click is the user's gesture.
        self.start("""
            const label = demo.marks().label;
            if (label === 'main') {
              const button = document.createElement('button');
              button.style.cssText = 'position:fixed;inset:0;width:100%;height:100%;z-index:9999';
              button.onclick = () => { ON_CLICK };
              document.body.appendChild(button);
              demo.report({ready: true});
            }""".replace("ON_CLICK", on_click))
        self.report_value("ready")
        self.xdotool("mousemove", *IN_MAIN_ONLY, "click", "1")

    def test_pointer_lock_is_granted(self):
        self.start_with_cover("""
            document.addEventListener('pointerlockchange', () =>
                demo.report({locked: document.pointerLockElement === button}));
            button.requestPointerLock();""")
        self.assertTrue(self.report_value("locked"))

    def test_movement_repair_is_in_every_frame_and_follows_its_rules(self):
        rules = MOVEMENT_RULES.replace("SCRIPT", json.dumps(movement_script()), 1)
        self.start("""
            if (location.pathname === '/' && window === top) {
              const patched = (w) => {
                const d = w.MouseEvent.prototype && Object.getOwnPropertyDescriptor(
                    w.MouseEvent.prototype, 'movementX');
                return !!d && !String(d.get).includes('[native code]');
              };
              const frame = document.createElement('iframe');
              frame.src = '/links';
              frame.onload = () => {
                const synthetic = new PointerEvent('pointermove', {movementX: 5});
                demo.report({frames: [patched(window), patched(frame.contentWindow),
                                      synthetic.movementX]});
              };
              document.body.appendChild(frame);
            }
            if (location.pathname === '/' && window === top) {
            """ + rules + "}")
        self.assertEqual(self.report_value("frames"), [True, True, 5])
        movement = self.report_value("movement")
        self.assertEqual(movement, {
            "capture": True,
            "descriptor": ["function", None, True, True, False],
            "summed": [9, 3, 9, 3],
            "coalesced": [2, 3, 4],
            "pendingUsedOnce": 5,
            "single": [7, 7],
            "untrusted": 1,
            "afterUntrustedMouse": 1,
            "otherTime": 1,
            "recordEmptied": 1,
            "withoutCoalesced": True,
            "globals": [],
        })


if __name__ == "__main__":
    import unittest
    unittest.main()
