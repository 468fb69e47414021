"""Loads the error page in a bare WebKit view and prints, as one JSON line per case,
what it shows before and after a button click. Run by test_error_page_script.py inside
a harness session (it needs its display). Input on stdin: JSON
{"page": path, "cases": [{"query": "?…", "language": tag or null, "click": id or null}]};
`language` pins navigator.language, `click` clicks that button twice.
"""

import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

STATE = """(() => {
  const $ = (id) => document.getElementById(id);
  const caption = document.querySelector('.caption');
  return JSON.stringify({
    lang: document.documentElement.lang,
    title: document.title,
    heading: $('heading').textContent,
    detail: $('detail').textContent,
    prose: $('detail').classList.contains('prose'),
    stopShown: !$('stop').hidden && getComputedStyle($('stop')).display !== 'none',
    stop: $('stop').textContent, stopDisabled: $('stop').disabled,
    retry: $('retry').textContent, retryDisabled: $('retry').disabled,
    order: [...document.querySelectorAll('.actions button')].map((b) => b.id),
    captionShown: getComputedStyle(caption).display !== 'none',
    captionDragRegion: caption.hasAttribute('data-vtl-drag-region'),
    minimize: [$('minimize').getAttribute('aria-label'), $('minimize').title],
    close: [$('close').getAttribute('aria-label'), $('close').title],
  });
})()"""


def main():
    job = json.load(sys.stdin)
    results = []
    cases = list(job["cases"])
    window = Gtk.Window()
    view = None
    state = {}

    def evaluate(script, then):
        def done(source, result):
            then(source.evaluate_javascript_finish(result).to_string())
        view.evaluate_javascript(script, -1, None, None, None, done)

    def next_case():
        nonlocal view
        if not cases:
            Gtk.main_quit()
            return False
        case = cases.pop(0)
        state.clear()
        state.update(case=case, navigations=[])
        content = WebKit2.UserContentManager()
        if case.get("language") is not None:
            # The page reads navigator.language; pin it to the case's tag as written.
            content.add_script(WebKit2.UserScript(
                "Object.defineProperty(Navigator.prototype, 'language', "
                f"{{get: () => {json.dumps(case['language'])}}});",
                WebKit2.UserContentInjectedFrames.TOP_FRAME,
                WebKit2.UserScriptInjectionTime.START, None, None))
        if view is not None:
            window.remove(view)
        view = WebKit2.WebView(user_content_manager=content)
        view.connect("load-changed", loaded)
        view.connect("decide-policy", decide)
        window.add(view)
        window.show_all()
        view.load_uri("file://" + job["page"] + case["query"])
        return False

    def decide(_view, decision, kind):
        if kind == WebKit2.PolicyDecisionType.NAVIGATION_ACTION:
            uri = decision.get_navigation_action().get_request().get_uri()
            if not uri.startswith("file:"):
                state["navigations"].append(uri)
                decision.ignore()
                return True
        return False

    def loaded(_view, event):
        if event != WebKit2.LoadEvent.FINISHED or "before" in state:
            return
        def after_click(value):
            results.append({"before": state["before"], "after": value and json.loads(value),
                            "navigations": state["navigations"]})
            GLib.idle_add(next_case)

        def before(value):
            state["before"] = json.loads(value)
            click = state["case"].get("click")
            if not click:
                return after_click(None)
            # Two clicks: the second must do nothing.
            evaluate(f"document.getElementById('{click}').click();"
                     f"document.getElementById('{click}').click(); 'clicked'",
                     lambda _: GLib.timeout_add(300, lambda: evaluate(STATE, after_click)))
        evaluate(STATE, before)

    GLib.idle_add(next_case)
    GLib.timeout_add_seconds(120, Gtk.main_quit)
    Gtk.main()
    print(json.dumps(results))


if __name__ == "__main__":
    main()
