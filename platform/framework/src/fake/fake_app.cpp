/*
 * Plays the application side of the framework in memory, so that test programs can open windows,
 * queue main-thread tasks and steer monitors, menus and exits without a desktop. FakeApp::create()
 * fills a shared State, build_window() adds windows together with their web views, and
 * run_pending() runs the queued tasks on the thread that calls it. One mutex in `core`, shared by
 * the app, its windows and its views, guards the state that changes. Handlers and plugin hooks are
 * called after that mutex is released, because they may call back into these objects. Exits pass
 * through request_exit(), which lets the handler object, and then finish().
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "state.h"

namespace vtl::fw::testing {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Rounds to the nearest pixel, with halves going away from zero: 101 at scale 1.25 is 126.25 and
// gives 126, while 2.5 at scale 1 gives 3 and -2.5 gives -3.
int32_t to_physical(double logical, double scale) {
  return static_cast<int32_t>(std::lround(logical * scale));
}

}  // namespace

// External addresses pass through untouched. Anything else is taken as an asset path, and its
// leading slashes are dropped so that exactly one separates host and path: "index.html",
// "/index.html" and "//index.html" all give the same address.
std::string address_of(const WebViewUrl& url) {
  if (url.kind == WebViewUrl::Kind::External) return url.value;
  std::string_view path = url.value;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kAssetScheme) + "://" + std::string(kAssetHost) + "/" + std::string(path);
}

// Both callers hold core->mu while they call this, so it must not lock; it touches just the new
// state, which no other thread can see yet. The caller fills in handlers, sizes and flags
// afterwards, before the view is published in a window list.
std::shared_ptr<FakeWebView> make_webview(const std::shared_ptr<FakeApp>& app,
                                          const std::shared_ptr<FakeWindow>& window,
                                          std::string label, const WebViewUrl& url) {
  auto state = std::make_shared<FakeWebView::State>();
  state->core = app->state_->core;
  state->app = app;
  state->window = window;
  state->label = std::move(label);
  state->url = address_of(url);
  auto view = std::make_shared<FakeWebView>(state);
  // The state keeps a handle to its own view so that later calls can pass handlers a shared
  // pointer. It can be set only once the view exists.
  state->self = view;
  return view;
}

// Call this without core->mu held: a plugin may use the view at once, and the view's methods take
// that mutex. Plugins are told in the order of the spec.
void announce_webview(const FakeApp& app, const WebViewPtr& view) {
  for (const Plugin& plugin : app.spec().plugins) {
    if (plugin.on_webview_ready) plugin.on_webview_ready(view);
  }
}

// Web view labels are unique across the whole application, child views included, so every window
// is searched. The caller holds core->mu and must keep it until the new view is in place, or
// another thread could take the label in between.
bool webview_label_free_locked(const FakeApp::State& app, const std::string& label) {
  for (const auto& window : app.windows) {
    const FakeWindow::State& w = *window->state_;
    if (w.webview && w.webview->state_->label == label) return false;
    for (const auto& child : w.children) {
      if (child->state_->label == label) return false;
    }
  }
  return true;
}

namespace {

// Ends the loop with `code` unless it already ended: Exit is delivered once.
void finish(FakeApp& app, int code) {
  {
    Lock lock(app.state_->core->mu);
    // The first caller wins and fixes the code. After exit(3) during run(), the closing
    // finish(app, 0) returns here and the final code stays 3.
    if (app.state_->exited) return;
    app.state_->exited = true;
    // From here on run_on_main_thread() refuses new tasks, even those posted by the Exit handler
    // below.
    app.state_->stopped = true;
    app.state_->final_code = code;
  }
  app.state_->core->tasks_cv.notify_all();
  RunEvent exit;
  exit.kind = RunEvent::Kind::Exit;
  exit.exit_code = code;
  app.deliver(exit);
}

}  // namespace

// Asks for an exit without a code, which tells the handler that no exit() call is behind it. If
// the handler prevents it, the application goes on with no windows; otherwise it ends with code 0.
void last_window_gone(FakeApp& app) {
  if (!app.request_exit(std::nullopt)) finish(app, 0);
}

FakeApp::FakeApp(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<FakeApp> FakeApp::create(AppSpec spec) {
  auto state = std::make_shared<State>();
  state->spec = std::move(spec);
  auto app = std::make_shared<FakeApp>(state);
  state->self = app;
  // As at start-up: the menu is built once, before anything runs.
  if (state->spec.menu) {
    // The builder runs without the lock, as nothing else has the app yet. If it fails, the app is
    // still created and menu() stays empty.
    Result<Menu> menu = state->spec.menu(app);
    if (menu.ok()) state->menu = std::move(menu).value();
  }
  return app;
}

// ---- App ----

const std::string& FakeApp::identifier() const {
  return state_->spec.context.config.identifier;
}

WindowPtr FakeApp::get_window(std::string_view label) const {
  return fake_window(label);
}
WebViewPtr FakeApp::get_webview(std::string_view label) const {
  return fake_webview(label);
}

std::vector<WindowPtr> FakeApp::windows() const {
  Lock lock(state_->core->mu);
  return {state_->windows.begin(), state_->windows.end()};
}

// Checks the labels, builds the window with its own view and publishes both under one lock, so two
// threads cannot create the same label. Focus events and plugin hooks wait until the lock is gone,
// with the focus events first.
Result<WindowPtr> FakeApp::build_window(WindowDescription description) {
  std::shared_ptr<FakeApp> self = state_->self.lock();
  std::shared_ptr<FakeWindow> window;
  FocusEvents events;
  {
    Lock lock(state_->core->mu);
    if (state_->build_error) return make_error(*state_->build_error);
    for (const auto& w : state_->windows) {
      if (w->state_->description.label == description.label) {
        return make_error("A window labelled " + description.label + " already exists");
      }
    }
    // The window's own view takes the window's label, so that label must be free among the views
    // too: a child view named "panel" in some window blocks a new window named "panel".
    if (!webview_label_free_locked(*state_, description.label)) {
      return make_error("A web view labelled " + description.label + " already exists");
    }
    auto ws = std::make_shared<FakeWindow::State>();
    ws->core = state_->core;
    ws->app = self;
    ws->title = description.title;
    ws->visible = description.visible;
    // Scale 1 until told otherwise, so logical and physical agree.
    if (description.position) {
      ws->position = {to_physical(description.position->x, ws->scale),
                      to_physical(description.position->y, ws->scale)};
    }
    // Negative sizes are raised to zero before the cast; -5 would otherwise wrap to 4294967291 as
    // an unsigned width.
    ws->size = {
        static_cast<uint32_t>(std::max(0, to_physical(description.inner_size.width, ws->scale))),
        static_cast<uint32_t>(std::max(0, to_physical(description.inner_size.height, ws->scale)))};
    window = std::make_shared<FakeWindow>(ws);
    ws->self = window;
    ws->webview = make_webview(self, window, description.label, description.url);
    FakeWebView::State& v = *ws->webview->state_;
    v.init_scripts = description.main_frame_init_scripts;
    v.handlers = description.handlers;
    v.file_drop_enabled = description.file_drop_enabled;
    v.opener = description.opener;
    v.size = description.inner_size;
    // The description is moved last, because the view's fields above are copied out of it. Labels
    // are looked up through this stored description, so it has to be in place before the window
    // joins the list.
    ws->description = std::move(description);
    state_->windows.push_back(window);
    // A window created hidden does not take the focus even when its description asks for it.
    if (ws->description.focused && ws->visible) events = change_focus_locked(*state_, *ws, true);
  }
  fire_focus_events(events);
  announce_webview(*this, window->webview());
  return WindowPtr(window);
}

// Shares its error with monitors(): one fail_monitors() call makes both fail until it is called
// again with nothing.
Result<std::optional<Monitor>> FakeApp::primary_monitor() const {
  Lock lock(state_->core->mu);
  if (state_->monitors_error) return make_error(*state_->monitors_error);
  return state_->primary;
}

Result<std::vector<Monitor>> FakeApp::monitors() const {
  Lock lock(state_->core->mu);
  if (state_->monitors_error) return make_error(*state_->monitors_error);
  return state_->monitors;
}

// Queues the task even when called on the main thread, so it does not run before the next
// run_pending(). Success means queued, not run; once the loop has stopped the task is dropped and
// the caller gets an error.
Status FakeApp::run_on_main_thread(std::function<void()> task) {
  {
    Lock lock(state_->core->mu);
    if (state_->stopped) return make_error("The event loop has ended");
    state_->tasks.push_back(std::move(task));
  }
  state_->core->tasks_cv.notify_all();
  return ok_status();
}

bool FakeApp::is_main_thread() const {
  return std::this_thread::get_id() == state_->main_thread;
}

void FakeApp::exit(int code) {
  {
    Lock lock(state_->core->mu);
    // Recorded before the handler is asked, so exit_requests() also lists exits that were
    // prevented.
    state_->exit_codes.push_back(code);
  }
  if (!request_exit(code)) finish(*this, code);
}

Status FakeApp::set_theme(std::optional<Theme> theme) {
  Lock lock(state_->core->mu);
  state_->theme = theme;
  // Counts calls rather than changes: setting the same theme twice adds two.
  ++state_->theme_changes;
  return ok_status();
}

Status FakeApp::set_app_icon_png(std::span<const uint8_t> png) {
  Lock lock(state_->core->mu);
  state_->icons.emplace_back(png.begin(), png.end());
  return ok_status();
}

void FakeApp::release_single_instance() {
  Lock lock(state_->core->mu);
  state_->released = true;
}

// ---- main thread ----

size_t FakeApp::run_pending() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      Lock lock(state_->core->mu);
      if (state_->tasks.empty()) return ran;
      task = std::move(state_->tasks.front());
      state_->tasks.pop_front();
    }
    if (task) task();
    ++ran;
  }
}

size_t FakeApp::run_pending_for(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(state_->core->mu);
    // Waits for the first task to arrive, not for the full timeout; a task that is already queued
    // ends the wait at once. On a timeout the run_pending() below finds nothing and returns 0.
    state_->core->tasks_cv.wait_for(lock, timeout, [&] { return !state_->tasks.empty(); });
  }
  return run_pending();
}

// Tasks queued before the stop still run on run_pending().
void FakeApp::stop_loop() {
  {
    Lock lock(state_->core->mu);
    // Unlike finish(), this leaves `exited` unset and delivers nothing, so a later finish() can
    // still send Exit.
    state_->stopped = true;
  }
  state_->core->tasks_cv.notify_all();
}

// ---- setup and run events ----

Status FakeApp::run_setup() {
  if (!state_->spec.setup) return ok_status();
  return state_->spec.setup(state_->self.lock());
}

void FakeApp::set_run_event_handler(RunEventHandler handler) {
  Lock lock(state_->core->mu);
  state_->run_handler = std::move(handler);
}

bool FakeApp::request_exit(std::optional<int> code) {
  RunEvent event;
  event.kind = RunEvent::Kind::ExitRequested;
  event.exit_code = code;
  deliver(event);
  // The handler answers through the event itself, so the flag is read back after deliver() has
  // returned. True means the exit must not go ahead.
  return *event.exit_prevented;
}

void FakeApp::deliver(const RunEvent& event) {
  RunEventHandler handler;
  {
    Lock lock(state_->core->mu);
    // The handler is copied out and called without the lock, so it can open windows, post tasks or
    // even replace itself.
    handler = state_->run_handler;
  }
  if (handler) handler(state_->self.lock(), event);
}

std::vector<int> FakeApp::exit_requests() const {
  return read_locked(*state_, &State::exit_codes);
}

// The real backend hears a second start on a worker thread; so does this one, and it
// returns once the handler has finished.
void FakeApp::second_instance(std::vector<std::string> args, std::string cwd) {
  if (!state_->spec.single_instance) return;
  // Capturing by reference is fine because the join below keeps these locals alive. The calling
  // thread is blocked meanwhile, so the handler must not wait for a task that this same thread
  // would have to run.
  std::thread worker([&] {
    (*state_->spec.single_instance)(state_->self.lock(), std::move(args), std::move(cwd));
  });
  worker.join();
}

// ---- observe ----

const AppSpec& FakeApp::spec() const {
  return state_->spec;
}

std::optional<Theme> FakeApp::theme() const {
  return read_locked(*state_, &State::theme);
}

int FakeApp::theme_changes() const {
  return read_locked(*state_, &State::theme_changes);
}

// The badge belongs to the application: set_badge_label() on any window writes this one value, and
// the last write wins.
std::optional<std::string> FakeApp::badge() const {
  return read_locked(*state_, &State::badge);
}

std::vector<std::vector<uint8_t>> FakeApp::app_icons() const {
  return read_locked(*state_, &State::icons);
}

std::optional<Menu> FakeApp::menu() const {
  return state_->menu;
}

bool FakeApp::single_instance_released() const {
  return read_locked(*state_, &State::released);
}

// Destroyed windows have already left the list, so their labels give null here and can be used
// again.
std::shared_ptr<FakeWindow> FakeApp::fake_window(std::string_view label) const {
  Lock lock(state_->core->mu);
  for (const auto& window : state_->windows) {
    if (window->state_->description.label == label) return window;
  }
  return nullptr;
}

// Searches each window's own view and then its children. A child that was closed is no longer
// found, while a window's own view is found until the window is destroyed.
std::shared_ptr<FakeWebView> FakeApp::fake_webview(std::string_view label) const {
  Lock lock(state_->core->mu);
  for (const auto& window : state_->windows) {
    const FakeWindow::State& w = *window->state_;
    if (w.webview && w.webview->state_->label == label) return w.webview;
    for (const auto& child : w.children) {
      if (child->state_->label == label) return child;
    }
  }
  return nullptr;
}

void FakeApp::menu_click(const std::string& id) {
  if (state_->spec.on_menu_event) state_->spec.on_menu_event(state_->self.lock(), id);
}

// ---- control ----

void FakeApp::set_monitors(std::optional<Monitor> primary, std::vector<Monitor> all) {
  // Leaves an error set by fail_monitors() in place; the new lists become visible once that error
  // is cleared.
  Lock lock(state_->core->mu);
  state_->primary = std::move(primary);
  state_->monitors = std::move(all);
}

void FakeApp::fail_monitors(std::optional<std::string> error) {
  write_locked(*state_, &State::monitors_error, std::move(error));
}

void FakeApp::fail_build_window(std::optional<std::string> error) {
  write_locked(*state_, &State::build_error, std::move(error));
}

// A view with file drops turned off tells the handler nothing.
bool FakeApp::drag(const std::string& webview_label, DragDropEvent event) {
  std::shared_ptr<FakeWebView> view = fake_webview(webview_label);
  if (!view || !view->file_drop_enabled() || !state_->spec.on_drag_drop) return false;
  return state_->spec.on_drag_drop(view, event);
}

// An unknown label or an absent handler gives Prompt, so neither counts as a grant or a refusal.
PermissionDecision FakeApp::permission(const std::string& webview_label, int kind) {
  std::shared_ptr<FakeWebView> view = fake_webview(webview_label);
  if (!view || !state_->spec.on_permission) return PermissionDecision::Prompt;
  return state_->spec.on_permission(view, kind);
}

namespace {

// build_app for test programs: run() runs the setup hook, delivers Ready, runs what is
// queued, then ends the process with the code of the exit that ended the loop (an
// exit() while running, or 0 after delivering Exit itself). A failed setup prints its
// error and ends with status 1.
class FakeRunnableApp : public RunnableApp {
 public:
  explicit FakeRunnableApp(std::shared_ptr<FakeApp> app) : app_(std::move(app)) {}
  AppHandle handle() const override { return app_; }
  [[noreturn]] void run(RunEventHandler on_run_event) override {
    // Installed before the setup hook, so events that setup causes, such as an exit request,
    // already reach the handler.
    app_->set_run_event_handler(std::move(on_run_event));
    if (Status setup = app_->run_setup(); !setup.ok()) {
      std::fprintf(stderr, "%s\n", setup.error().c_str());
      // Ends the process before Ready; the handler gets no Exit event on this path.
      std::exit(1);
    }
    RunEvent ready;
    ready.kind = RunEvent::Kind::Ready;
    app_->deliver(ready);
    app_->run_pending();
    // Does nothing if an exit() in setup, in the Ready handler or in a task has already ended the
    // loop; the code of that exit is the one read below.
    finish(*app_, 0);
    int code;
    {
      Lock lock(app_->state_->core->mu);
      code = app_->state_->final_code;
    }
    std::exit(code);
  }

 private:
  std::shared_ptr<FakeApp> app_;
};

}  // namespace

}  // namespace vtl::fw::testing

namespace vtl::fw {

// The test build's counterpart of the framework entry point. It reports no error of its own: setup
// has not run yet, and its failure shows up in run().
Result<std::unique_ptr<RunnableApp>> build_app(AppSpec spec) {
  std::unique_ptr<RunnableApp> app =
      std::make_unique<testing::FakeRunnableApp>(testing::FakeApp::create(std::move(spec)));
  return app;
}

}  // namespace vtl::fw
