// The state behind the test double's handles. One mutex guards the whole application
// (windows, views, queue), so that changes across objects such as focus stay
// consistent; user handlers are always called after it is released.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vtl/fw/testing/fake.h"

namespace vtl::fw::testing {

struct Core {
  std::mutex mu;
  std::condition_variable tasks_cv;
  std::condition_variable replies_cv;
};

struct FakeWebView::State {
  std::shared_ptr<Core> core;
  std::weak_ptr<FakeApp> app;
  std::weak_ptr<FakeWindow> window;
  std::weak_ptr<FakeWebView> self;
  std::string label;
  bool child = false;
  // Fixed at creation.
  WebViewHandlers handlers;
  std::vector<std::string> init_scripts;
  bool file_drop_enabled = false;
  bool transparent = false;
  std::shared_ptr<OpenerConfig> opener;
  // Guarded by core->mu.
  std::string url;                        // the committed document's address
  uint64_t document = 1;                  // counts the documents the view showed
  std::optional<std::string> pending_url;  // a main-frame load not yet committed
  // The main frame's session history: the documents committed, oldest first, and the
  // index of the one shown. Nothing before the view's first document is in it.
  std::vector<std::string> history;
  size_t history_at = 0;
  std::optional<std::string> url_error, eval_error, native_error;
  std::vector<std::string> scripts, missed_scripts, navigations;
  int reloads = 0, hard_reloads = 0;
  double zoom = 1.0;
  bool devtools = false;
  bool visible = true;
  bool closed = false;
  LogicalPosition position;
  LogicalSize size;
  std::vector<Reply> replies;
};

struct FakeWindow::State {
  std::shared_ptr<Core> core;
  std::weak_ptr<FakeApp> app;
  std::weak_ptr<FakeWindow> self;
  WindowDescription description;  // fixed at creation
  // Guarded by core->mu.
  std::string title;
  bool visible = true, focused = false, minimized = false, maximized = false, fullscreen = false;
  bool destroyed = false;
  double scale = 1.0;
  PhysicalPosition position;
  PhysicalSize size;
  // The geometry from before the window manager maximised the window.
  std::optional<std::pair<PhysicalPosition, PhysicalSize>> normal_geometry;
  std::vector<WindowEventListener> listeners;
  std::shared_ptr<FakeWebView> webview;
  std::vector<std::shared_ptr<FakeWebView>> children;
  std::map<std::string, std::string> failures;
  int attention = 0, focus_calls = 0, show_calls = 0;
  std::vector<std::string> calls;
};

struct FakeApp::State {
  std::shared_ptr<Core> core = std::make_shared<Core>();
  std::weak_ptr<FakeApp> self;
  std::thread::id main_thread = std::this_thread::get_id();
  AppSpec spec;              // fixed at creation
  std::optional<Menu> menu;  // built once at creation
  // Guarded by core->mu.
  std::vector<std::shared_ptr<FakeWindow>> windows;  // creation order
  std::deque<std::function<void()>> tasks;
  bool stopped = false;
  bool exited = false;  // Exit delivered
  int final_code = 0;
  std::optional<Monitor> primary;
  std::vector<Monitor> monitors;
  std::optional<std::string> monitors_error, build_error;
  RunEventHandler run_handler;
  std::vector<int> exit_codes;
  std::optional<Theme> theme;
  int theme_changes = 0;
  std::optional<std::string> badge;
  std::vector<std::vector<uint8_t>> icons;
  bool released = false;
};

// ---- shared between the files of the test double ----

// One field of a state, read or written under the application's lock.
template <class S, class T>
T read_locked(const S& state, T S::*field) {
  std::lock_guard lock(state.core->mu);
  return state.*field;
}
template <class S, class T, class V>
void write_locked(S& state, T S::*field, V&& value) {
  std::lock_guard lock(state.core->mu);
  state.*field = std::forward<V>(value);
}

// Focused events to deliver once the lock is released.
using FocusEvents = std::vector<std::pair<std::shared_ptr<FakeWindow>, bool>>;
// Focuses `window` (unfocusing every other one) or unfocuses it. Requires core->mu.
FocusEvents change_focus_locked(FakeApp::State& app, FakeWindow::State& window, bool focused);
void fire_focus_events(const FocusEvents& events);

// What url() answers for a view made from `url`.
std::string address_of(const WebViewUrl& url);

// Makes a view for `window` (its own or a child); the caller adds it to the window.
std::shared_ptr<FakeWebView> make_webview(const std::shared_ptr<FakeApp>& app,
                                          const std::shared_ptr<FakeWindow>& window,
                                          std::string label, const WebViewUrl& url);
// Every plugin's ready hook for a new view. Lock released.
void announce_webview(const FakeApp& app, const WebViewPtr& view);
// The last window went away: the exit request without a code that the platform sends,
// then the exit unless it was prevented. Lock released.
void last_window_gone(FakeApp& app);
// The framework's drag command on `window` (the fake only records it).
Status start_dragging(FakeWindow& window);
// A label used by no view of the app yet. Requires core->mu.
bool webview_label_free_locked(const FakeApp::State& app, const std::string& label);

}  // namespace vtl::fw::testing
