// Shared by every page of the demo engine: what the shell gives the page, the log of
// the shell's events, and helpers for tests (window.demo).
(function () {
  const EVENTS = ['vtl-shell', 'vtl-zoom', 'vtl-navigate', 'vtl-edit', 'vtl-file-drop',
    'vtl-cli-changed', 'vtl-host', 'vtl-game', 'vtl-game-loaded', 'vtl-game-window',
    'vtl-game-fullscreen'];
  const log = [];
  const bridge = () => window.__VTL_BRIDGE__;

  function marks() {
    return {
      desktopMacos: document.documentElement.classList.contains('desktop-macos'),
      shell: document.documentElement.dataset.shell || null,
      bridge: !!bridge(),
      label: bridge() ? bridge().label : null,
      language: navigator.language || '',
      url: location.href,
    };
  }

  function show() {
    const m = marks();
    const set = (id, text) => { const el = document.getElementById(id); if (el) el.textContent = text; };
    set('mark-class', m.desktopMacos ? 'desktop-macos' : '(none)');
    set('mark-shell', m.shell === null ? '(not set)' : m.shell);
    set('mark-bridge', m.bridge ? 'present, label ' + m.label : '(none)');
    set('mark-language', m.language);
  }

  function report(value) {
    return fetch('/report', {
      method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(value),
    });
  }

  function invoke(command, args) {
    if (!bridge()) return Promise.reject('No shell bridge on this page.');
    return bridge().invoke(command, args || {});
  }

  function addLog(text) {
    const list = document.getElementById('log');
    if (!list) return;
    const item = document.createElement('li');
    item.textContent = text;
    list.prepend(item);
  }

  let testScriptLoaded = false;
  function runTestScript() {
    if (testScriptLoaded) return;
    testScriptLoaded = true;
    const script = document.createElement('script');
    script.src = '/test-script.js';
    document.head.appendChild(script);
  }

  for (const type of EVENTS) {
    window.addEventListener(type, (event) => {
      const detail = event.detail === undefined ? null : event.detail;
      // Whether the shell's script runs as from a user action, as the Mac's does.
      const active = !!(navigator.userActivation && navigator.userActivation.isActive);
      log.push({type, detail, at: Date.now(), active});
      addLog(type + (detail === null ? '' : ' ' + JSON.stringify(detail)));
      show();
      if (type === 'vtl-shell') runTestScript();
      // The UI opens the route a vtl-navigate carries.
      if (type === 'vtl-navigate' && typeof detail === 'string' && detail.startsWith('/') &&
          !event.defaultPrevented) {
        location.assign(detail);
      }
    });
  }

  // The engine ends itself after a long idle time; an open page keeps it alive.
  setInterval(() => fetch('/ping').catch(() => {}), 60000);

  window.demo = {log, marks, report, invoke, addLog};
  document.addEventListener('DOMContentLoaded', show);
  show();
})();
