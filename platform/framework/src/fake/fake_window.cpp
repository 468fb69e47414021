/*
 * Plays a desktop window for tests, with two ways in: the Window methods a program calls, and the
 * user_ and set_ controls with which a test acts as the user or window manager. Program calls go
 * through operate or query, which apply failures planned with fail(); operate also records the
 * call. The pattern throughout is to change state under the core's mutex, release it, then fire
 * events, because listeners may call straight back into the window. The same mutex guards the
 * application's window list, which focus changes and destruction also edit. Closing runs from
 * close through user_close to destroy_window.
 */
#include <cmath>
#include <functional>
#include <utility>

#include "state.h"

namespace vtl::fw::testing {

namespace {

using Lock = std::lock_guard<std::mutex>;

// The caller must hold the core's mutex. `op` is the name given to fail(), so the names used below
// are what tests rely on.
std::optional<std::string> failure_locked(const FakeWindow::State& s, const std::string& op) {
  auto it = s.failures.find(op);
  if (it == s.failures.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Call with the core's mutex held, then pass the result to fire_focus_events() once it is
// released. Keeps at most one listed window focused: if A has the focus and B gets it, the result
// is A lost, then B gained. Taking the focus from a window gives it to no other.
FocusEvents change_focus_locked(FakeApp::State& app, FakeWindow::State& window, bool focused) {
  FocusEvents events;
  if (focused) {
    for (const auto& other : app.windows) {
      if (other->state_.get() != &window && other->state_->focused) {
        other->state_->focused = false;
        events.emplace_back(other, false);
      }
    }
  }
  // No change means no event, so focusing the focused window again is silent.
  if (window.focused != focused) {
    window.focused = focused;
    events.emplace_back(window.self.lock(), focused);
  }
  return events;
}

void fire_focus_events(const FocusEvents& events) {
  for (const auto& [window, focused] : events) {
    // The window's own entry comes from a weak pointer and can be null.
    if (!window) continue;
    WindowEvent event;
    event.kind = WindowEvent::Kind::Focused;
    event.focused = focused;
    window->fire(event);
  }
}

// Only records the call; no position changes and no event fires. The failure check comes first, so
// a failed call is not in calls().
Status start_dragging(FakeWindow& window) {
  Lock lock(window.state_->core->mu);
  if (auto e = failure_locked(*window.state_, "start_dragging")) return make_error(*e);
  window.state_->calls.push_back("start_dragging");
  return ok_status();
}

FakeWindow::FakeWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}

namespace {

// The common shape of a plain operation: fail when told to, record it, change state.
template <class F>
Status operate(FakeWindow::State& s, const std::string& op, F change) {
  // `change` runs with the mutex held, so it may touch the state directly but must not call a
  // method that locks. After a planned failure it does not run and nothing is recorded.
  Lock lock(s.core->mu);
  if (auto e = failure_locked(s, op)) return make_error(*e);
  s.calls.push_back(op);
  change();
  return ok_status();
}

// Like operate() for reading: it can be made to fail, but leaves no entry in calls().
template <class T, class F>
Result<T> query(const FakeWindow::State& s, const std::string& op, F read) {
  Lock lock(s.core->mu);
  if (auto e = failure_locked(s, op)) return make_error(*e);
  return read();
}

}  // namespace

// ---- Window ----

std::string FakeWindow::label() const {
  return state_->description.label;
}
AppHandle FakeWindow::app() const {
  return state_->app.lock();
}

WebViewPtr FakeWindow::webview() const {
  return read_locked(*state_, &State::webview);
}

// The window's own view comes first, then the children in the order they were added.
std::vector<WebViewPtr> FakeWindow::webviews() const {
  Lock lock(state_->core->mu);
  std::vector<WebViewPtr> out;
  if (state_->webview) out.push_back(state_->webview);
  out.insert(out.end(), state_->children.begin(), state_->children.end());
  return out;
}

Result<WebViewPtr> FakeWindow::add_child_webview(ChildWebViewDescription description) {
  std::shared_ptr<FakeApp> app = state_->app.lock();
  if (!app) return make_error("The application is gone");
  std::shared_ptr<FakeWebView> view;
  {
    Lock lock(state_->core->mu);
    if (auto e = failure_locked(*state_, "add_child_webview")) return make_error(*e);
    // The label check and the insertion below share one lock, so two threads cannot both pass the
    // check with the same label.
    if (!webview_label_free_locked(*app->state_, description.label)) {
      return make_error("A web view labelled " + description.label + " already exists");
    }
    state_->calls.push_back("add_child_webview");
    view = make_webview(app, state_->self.lock(), description.label, description.url);
    // The view is filled in before it joins the list and before it is announced, so whoever hears
    // of it finds its handlers and scripts in place.
    FakeWebView::State& v = *view->state_;
    v.child = true;
    v.position = description.position;
    v.size = description.size;
    v.init_scripts = std::move(description.main_frame_init_scripts);
    v.handlers = std::move(description.handlers);
    v.file_drop_enabled = description.file_drop_enabled;
    v.transparent = description.transparent;
    state_->children.push_back(view);
  }
  // Outside the lock, so code reacting to the new view can call its methods.
  announce_webview(*app, view);
  return WebViewPtr(view);
}

Status FakeWindow::show() {
  // Showing does not give the window the focus; that takes focus().
  return operate(*state_, "show", [&] {
    state_->visible = true;
    ++state_->show_calls;
  });
}

// A hidden window loses the focus, as on the desktop.
Status FakeWindow::hide() {
  FocusEvents events;
  std::shared_ptr<FakeApp> app = state_->app.lock();
  Status s = operate(*state_, "hide", [&] {
    state_->visible = false;
    // Runs inside the operation, so hiding and losing the focus appear as one step to other
    // threads. After a planned failure the event list stays empty and nothing fires.
    if (app) events = change_focus_locked(*app->state_, *state_, false);
  });
  fire_focus_events(events);
  return s;
}

Status FakeWindow::focus() {
  FocusEvents events;
  std::shared_ptr<FakeApp> app = state_->app.lock();
  Status s = operate(*state_, "focus", [&] {
    ++state_->focus_calls;
    // When the application is gone the call is still counted and recorded, but the focus does not
    // change.
    if (app) events = change_focus_locked(*app->state_, *state_, true);
  });
  fire_focus_events(events);
  return s;
}

Status FakeWindow::unminimize() {
  return operate(*state_, "unminimize", [&] { state_->minimized = false; });
}
// Silent, like the other state setters here; user_minimize() is the one that fires an event.
Status FakeWindow::minimize() {
  return operate(*state_, "minimize", [&] { state_->minimized = true; });
}
Status FakeWindow::maximize() {
  return operate(*state_, "maximize", [&] { state_->maximized = true; });
}
Status FakeWindow::unmaximize() {
  return operate(*state_, "unmaximize", [&] { state_->maximized = false; });
}
Status FakeWindow::set_fullscreen(bool on) {
  return operate(*state_, "set_fullscreen", [&] { state_->fullscreen = on; });
}

Result<bool> FakeWindow::is_visible() const {
  return query<bool>(*state_, "is_visible", [&] { return state_->visible; });
}
Result<bool> FakeWindow::is_focused() const {
  return query<bool>(*state_, "is_focused", [&] { return state_->focused; });
}
Result<bool> FakeWindow::is_maximized() const {
  return query<bool>(*state_, "is_maximized", [&] { return state_->maximized; });
}
Result<bool> FakeWindow::is_minimized() const {
  return query<bool>(*state_, "is_minimized", [&] { return state_->minimized; });
}
Result<bool> FakeWindow::is_fullscreen() const {
  return query<bool>(*state_, "is_fullscreen", [&] { return state_->fullscreen; });
}
Result<double> FakeWindow::scale_factor() const {
  return query<double>(*state_, "scale_factor", [&] { return state_->scale; });
}
Result<PhysicalPosition> FakeWindow::outer_position() const {
  return query<PhysicalPosition>(*state_, "outer_position", [&] { return state_->position; });
}
Result<PhysicalSize> FakeWindow::inner_size() const {
  return query<PhysicalSize>(*state_, "inner_size", [&] { return state_->size; });
}

// Programmatic moves and resizes change the state without events; user_move and
// user_resize fire them.
Status FakeWindow::set_position(PhysicalPosition position) {
  return operate(*state_, "set_position", [&] { state_->position = position; });
}
Status FakeWindow::set_size(PhysicalSize size) {
  return operate(*state_, "set_size", [&] { state_->size = size; });
}

Status FakeWindow::set_title(const std::string& title) {
  return operate(*state_, "set_title", [&] { state_->title = title; });
}
Result<std::string> FakeWindow::title() const {
  return query<std::string>(*state_, "title", [&] { return state_->title; });
}

Status FakeWindow::close() {
  {
    Lock lock(state_->core->mu);
    if (auto e = failure_locked(*state_, "close")) return make_error(*e);
    // Closing a destroyed window succeeds without being recorded again.
    if (state_->destroyed) return ok_status();
    state_->calls.push_back("close");
  }
  // The listeners are asked first and may keep the window open. The result is ok either way, so a
  // test checks destroyed() to learn the outcome.
  user_close();
  return ok_status();
}

namespace {

// The window leaves the application before its Destroyed event, so listeners already
// see it gone; the exit request of the last window follows the event. `op` is the
// recorded call, none when the destruction ends a close request.
Status destroy_window(FakeWindow& window, std::optional<std::string> op) {
  // The caller must hold a reference to the window: the application's own is dropped below, before
  // the event is fired.
  FakeWindow::State& s = *window.state_;
  std::shared_ptr<FakeApp> app = s.app.lock();
  bool last = false;
  {
    Lock lock(s.core->mu);
    // A close request passes no name, so a failure planned for "destroy" does not stop it and
    // calls() shows just "close".
    if (op) {
      if (auto e = failure_locked(s, *op)) return make_error(*e);
    }
    // The flag is tested and set under one lock, so Destroyed fires once even if two threads get
    // here together.
    if (s.destroyed) return ok_status();
    if (op) s.calls.push_back(*op);
    s.destroyed = true;
    s.focused = false;
    // The views are marked closed before the event, so a listener that looks at them already sees
    // it.
    if (s.webview) s.webview->state_->closed = true;
    for (const auto& child : s.children) child->state_->closed = true;
    if (app) {
      auto& windows = app->state_->windows;
      std::erase_if(windows, [&](const auto& w) { return w.get() == &window; });
      // Decided under the lock, right after the removal, so of two windows going at once only the
      // one that empties the list reports the last window gone.
      last = windows.empty();
    }
  }
  WindowEvent event;
  event.kind = WindowEvent::Kind::Destroyed;
  window.fire(event);
  if (app && last) last_window_gone(*app);
  return ok_status();
}

}  // namespace

Status FakeWindow::destroy() {
  return destroy_window(*this, "destroy");
}

void FakeWindow::on_event(WindowEventListener listener) {
  // fire() works on a copy of the list, so a listener added while an event is being delivered
  // first hears the next one.
  Lock lock(state_->core->mu);
  state_->listeners.push_back(std::move(listener));
}

Status FakeWindow::set_badge_label(std::optional<std::string> label) {
  std::shared_ptr<FakeApp> app = state_->app.lock();
  return operate(*state_, "set_badge_label", [&] {
    // The badge belongs to the application, so the last window to set it wins. nullopt is stored
    // as well and clears it.
    if (app) app->state_->badge = std::move(label);
  });
}

Status FakeWindow::request_user_attention_informational() {
  return operate(*state_, "request_user_attention_informational", [&] { ++state_->attention; });
}

// ---- observe ----

const WindowDescription& FakeWindow::description() const {
  return state_->description;
}

int FakeWindow::attention_requests() const {
  return read_locked(*state_, &State::attention);
}
int FakeWindow::focus_calls() const {
  return read_locked(*state_, &State::focus_calls);
}
int FakeWindow::show_calls() const {
  return read_locked(*state_, &State::show_calls);
}
// Holds successful program calls in order, oldest first. Queries, failed calls and the user_
// controls do not appear.
std::vector<std::string> FakeWindow::calls() const {
  return read_locked(*state_, &State::calls);
}
bool FakeWindow::destroyed() const {
  return read_locked(*state_, &State::destroyed);
}

// ---- control ----

void FakeWindow::set_focused(bool focused) {
  FocusEvents events;
  std::shared_ptr<FakeApp> app = state_->app.lock();
  {
    Lock lock(state_->core->mu);
    if (app) {
      events = change_focus_locked(*app->state_, *state_, focused);
    } else {
      // Without an application there is no window list to update, so only this flag changes and no
      // event fires.
      state_->focused = focused;
    }
  }
  fire_focus_events(events);
}

void FakeWindow::set_scale_factor(double scale) {
  {
    Lock lock(state_->core->mu);
    // A scale equal to the current one is not a change: going from 1.0 to 1.5 fires one event,
    // setting 1.5 again fires none.
    if (state_->scale == scale) return;
    state_->scale = scale;
  }
  WindowEvent event;
  event.kind = WindowEvent::Kind::ScaleFactorChanged;
  event.scale_factor = scale;
  fire(event);
}

// Sets the flag without an event, for arranging a starting state; use user_minimize() when
// listeners should hear of it.
void FakeWindow::set_minimized(bool on) {
  Lock lock(state_->core->mu);
  state_->minimized = on;
}

void FakeWindow::set_maximized(bool on) {
  Lock lock(state_->core->mu);
  state_->maximized = on;
}

// The error lasts until it is cleared with nullopt, not just for one call. `operation` is the
// method's name, such as "set_title"; a name that no operation checks has no effect.
void FakeWindow::fail(const std::string& operation, std::optional<std::string> error) {
  Lock lock(state_->core->mu);
  if (error) {
    state_->failures[operation] = *error;
  } else {
    state_->failures.erase(operation);
  }
}

// The window's own listeners first, then the application-wide one.
bool FakeWindow::fire(WindowEvent event) {
  std::vector<WindowEventListener> listeners;
  {
    Lock lock(state_->core->mu);
    // Copied so that listeners run without the lock and can add others without disturbing the
    // loop.
    listeners = state_->listeners;
  }
  std::shared_ptr<FakeApp> app = state_->app.lock();
  WindowPtr self = state_->self.lock();
  for (const auto& listener : listeners) {
    if (listener) listener(self, event);
  }
  if (app && app->spec().on_window_event) app->spec().on_window_event(self, event);
  // The flag is read through a pointer after all listeners have run, so one of them preventing the
  // close does not stop the others from being called. For other kinds the result is false.
  return event.kind == WindowEvent::Kind::CloseRequested && *event.close_prevented;
}

void FakeWindow::user_move(PhysicalPosition position) {
  {
    Lock lock(state_->core->mu);
    // State first, then the event, so a listener that asks for outer_position() gets the new
    // place.
    state_->position = position;
  }
  WindowEvent event;
  event.kind = WindowEvent::Kind::Moved;
  event.position = position;
  fire(event);
}

void FakeWindow::user_resize(PhysicalSize size) {
  {
    Lock lock(state_->core->mu);
    state_->size = size;
  }
  WindowEvent event;
  event.kind = WindowEvent::Kind::Resized;
  event.size = size;
  fire(event);
}

// Returns true only when a listener kept the window open; false covers both a window destroyed now
// and one destroyed earlier.
bool FakeWindow::user_close() {
  {
    Lock lock(state_->core->mu);
    if (state_->destroyed) return false;
  }
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  if (fire(event)) return true;
  (void)destroy_window(*this, std::nullopt);
  return false;
}

namespace {

using Geometry = std::pair<PhysicalPosition, PhysicalSize>;

// A window manager's state change: the state at once, told with a Resized of the old
// geometry; then the geometry it brings, when it brings one. `change` runs under the lock.
void change_state(FakeWindow& window,
                  const std::function<std::optional<Geometry>(FakeWindow::State&)>& change) {
  FakeWindow::State& s = *window.state_;
  std::optional<Geometry> geometry;
  WindowEvent event;
  event.kind = WindowEvent::Kind::Resized;
  {
    Lock lock(s.core->mu);
    // A destroyed window no longer changes and fires nothing.
    if (s.destroyed) return;
    geometry = change(s);
    // Read after `change`, which leaves the size alone, so the first Resized tells the old size
    // while is_maximized() already gives the new answer.
    event.size = s.size;
  }
  window.fire(event);
  if (!geometry) return;
  // Maximizing from 800x600 to 1920x1080 at (0, 0) thus fires Resized 800x600, Moved (0, 0),
  // Resized 1920x1080.
  window.user_move(geometry->first);
  window.user_resize(geometry->second);
}

}  // namespace

// One Resized with the size unchanged; a listener has to ask is_minimized() to see what happened.
void FakeWindow::user_minimize() {
  change_state(*this, [](State& s) -> std::optional<Geometry> {
    s.minimized = true;
    return std::nullopt;
  });
}

void FakeWindow::user_restore() {
  change_state(*this, [](State& s) -> std::optional<Geometry> {
    s.minimized = false;
    return std::nullopt;
  });
}

void FakeWindow::user_maximize(PhysicalPosition position, PhysicalSize size) {
  change_state(*this, [&](State& s) -> std::optional<Geometry> {
    // Kept only the first time: maximizing again while maximized must not replace the normal
    // geometry with the maximized one.
    if (!s.normal_geometry) s.normal_geometry = Geometry{s.position, s.size};
    s.maximized = true;
    return Geometry{position, size};
  });
}

void FakeWindow::user_unmaximize() {
  change_state(*this, [](State& s) -> std::optional<Geometry> {
    s.maximized = false;
    // Hands back the saved geometry and clears it, so the next user_maximize() saves afresh. With
    // none saved, as after a plain maximize(), only the first Resized fires and the window stays
    // where it is.
    return std::exchange(s.normal_geometry, std::nullopt);
  });
}

}  // namespace vtl::fw::testing
