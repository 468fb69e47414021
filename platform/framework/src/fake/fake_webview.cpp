/*
 * Plays a platform web view for tests: requests are recorded or change plain state, and the test
 * takes the platform's part by driving loads, downloads and command calls itself. The state sits
 * in a shared State block under the mutex of its core, which is not recursive, so handlers run
 * only after it is released. A load goes through begin_load, perhaps redirect_load, then
 * commit_load or fail_load, with pending_url carrying the address between them. A command goes
 * from invoke through the access check to the window or the application's handler, and its answer
 * comes back through RecordingSink. The document number ties the two together: answers and scripts
 * meant for an earlier number are turned away.
 */
#include <utility>

#include "state.h"

namespace vtl::fw::testing {

namespace {

using Lock = std::lock_guard<std::mutex>;

// The bar is part of the prefix, so cutting these 14 characters off "plugin:window|close" leaves
// just "close".
const std::string kWindowCommandPrefix = "plugin:window|";

// Records the reply on the view. Replies from other threads are recorded at once, not
// posted to the main thread: a test reads them with replies() or wait_for_replies().
class RecordingSink : public Responder::Sink {
 public:
  // `document` is the view's document number at the time of the call; record() compares it with
  // the current one when the answer arrives, which may be much later.
  RecordingSink(std::shared_ptr<FakeWebView::State> view, uint64_t document)
      : view_(std::move(view)), document_(document) {}
  void json(Json value) override {
    Reply r;
    r.kind = Reply::Kind::Json;
    r.json = with_base64_texts(std::move(value));
    record(std::move(r));
  }
  void bytes(std::vector<uint8_t> data) override {
    Reply r;
    r.kind = Reply::Kind::Bytes;
    r.bytes = std::move(data);
    record(std::move(r));
  }
  void error(std::string message) override {
    Reply r;
    r.kind = Reply::Kind::Error;
    r.error = std::move(message);
    record(std::move(r));
  }

 private:
  // All three kinds of answer end here. The document check and the append share one lock, so a
  // page change cannot slip in between. Example: a call made in document 3 and answered after
  // navigate() has moved the view to 4 leaves no entry in the replies.
  void record(Reply reply) {
    {
      Lock lock(view_->core->mu);
      if (view_->document != document_) return;  // the calling document is gone
      view_->replies.push_back(std::move(reply));
    }
    // Wakes wait_for_replies() after the lock is released, so the waiting thread can take the
    // mutex at once. A dropped reply returns earlier and wakes nobody.
    view_->core->replies_cv.notify_all();
  }
  // Holds the State and not the FakeWebView, so a responder kept by a slow command still has a
  // place to record to after the view object is gone.
  std::shared_ptr<FakeWebView::State> view_;
  uint64_t document_;
};

}  // namespace

FakeWebView::FakeWebView(std::shared_ptr<State> state) : state_(std::move(state)) {}

// ---- WebView ----

std::string FakeWebView::label() const {
  return state_->label;
}
// Null once the window has been freed, as the view does not keep its window alive.
WindowPtr FakeWebView::window() const {
  return state_->window.lock();
}
AppHandle FakeWebView::app() const {
  return state_->app.lock();
}

Result<std::string> FakeWebView::url() const {
  // url_error is tested first, so a test can make the address unreadable while state_->url keeps
  // its value.
  Lock lock(state_->core->mu);
  if (state_->url_error) return make_error(*state_->url_error);
  return state_->url;
}

// Records the address and makes it the current one; the navigation handler is not
// consulted (simulate_navigation drives it).
Status FakeWebView::navigate(const std::string& url) {
  Lock lock(state_->core->mu);
  state_->navigations.push_back(url);
  state_->url = url;
  // A new number makes this a new document: open calls lose their replies and ids taken before no
  // longer match in eval_in(). The history and a pending load are left alone.
  ++state_->document;
  return ok_status();
}

// Only counts the request. The document number stays, so an id from document() still matches after
// a reload.
Status FakeWebView::reload() {
  Lock lock(state_->core->mu);
  ++state_->reloads;
  return ok_status();
}

Status FakeWebView::reload_bypass_cache() {
  Lock lock(state_->core->mu);
  ++state_->hard_reloads;
  return ok_status();
}

Status FakeWebView::eval(const std::string& script) {
  Lock lock(state_->core->mu);
  // A script refused through fail_eval() is not recorded, neither here nor as a missed script in
  // eval_in().
  if (state_->eval_error) return make_error(*state_->eval_error);
  state_->scripts.push_back(script);
  return ok_status();
}

// The id is the document number as decimal text; eval_in() compares against the same form, so both
// must change together.
Result<DocumentId> FakeWebView::document() const {
  Lock lock(state_->core->mu);
  return DocumentId{std::to_string(state_->document)};
}

Status FakeWebView::eval_in(const DocumentId& document, const std::string& script) {
  Lock lock(state_->core->mu);
  if (state_->eval_error) return make_error(*state_->eval_error);
  // The comparison and the append happen under one lock, so a script listed in scripts() did run
  // against the document it was meant for. A mismatch goes to missed_scripts, which lets a test
  // tell a late script from one that was never sent.
  if (document.value != std::to_string(state_->document)) {
    state_->missed_scripts.push_back(script);
    return make_error("the web view shows another document");
  }
  state_->scripts.push_back(script);
  return ok_status();
}

Status FakeWebView::set_zoom(double factor) {
  Lock lock(state_->core->mu);
  state_->zoom = factor;
  return ok_status();
}

Result<double> FakeWebView::zoom() const {
  return read_locked(*state_, &State::zoom);
}

Status FakeWebView::open_devtools() {
  Lock lock(state_->core->mu);
  state_->devtools = true;
  return ok_status();
}

Status FakeWebView::close_devtools() {
  Lock lock(state_->core->mu);
  state_->devtools = false;
  return ok_status();
}

Result<bool> FakeWebView::is_devtools_open() const {
  return read_locked(*state_, &State::devtools);
}

Status FakeWebView::set_position(LogicalPosition position) {
  Lock lock(state_->core->mu);
  state_->position = position;
  return ok_status();
}

Status FakeWebView::set_size(LogicalSize size) {
  Lock lock(state_->core->mu);
  state_->size = size;
  return ok_status();
}

Status FakeWebView::show() {
  Lock lock(state_->core->mu);
  state_->visible = true;
  return ok_status();
}

Status FakeWebView::hide() {
  Lock lock(state_->core->mu);
  state_->visible = false;
  return ok_status();
}

// A child view leaves its window (get_webview no longer finds it); a window's own view
// is only marked closed.
Status FakeWebView::close() {
  // The window is taken before the lock and kept in a local, so its children list stays valid
  // while it is edited.
  std::shared_ptr<FakeWindow> window = state_->window.lock();
  Lock lock(state_->core->mu);
  state_->closed = true;
  if (state_->child && window) {
    auto& children = window->state_->children;
    // Views are matched by their shared State, as that is the identity a FakeWebView carries.
    std::erase_if(children, [this](const auto& v) { return v->state_ == state_; });
  }
  return ok_status();
}

// The handle is the FakeWebView itself (as a WebView*), which the native layer's test
// double knows how to reach.
Status FakeWebView::with_native(std::function<void(NativeWebView)> task) {
  {
    // The lock covers just this check: the task is free to call back into the view, which would
    // deadlock if the mutex were still held.
    Lock lock(state_->core->mu);
    if (state_->native_error) return make_error(*state_->native_error);
  }
  std::shared_ptr<FakeApp> app = state_->app.lock();
  if (!app) return make_error("The application is gone");
  std::shared_ptr<FakeWebView> self = state_->self.lock();
  NativeWebView native{static_cast<WebView*>(self.get())};
  // On the main thread the task has finished by the time this returns. From another thread it is
  // handed to the application, and the status is that of the handover.
  if (app->is_main_thread()) {
    task(native);
    return ok_status();
  }
  // Capturing `self` keeps the view alive until the task has run; `native` is a bare pointer and
  // would not.
  return app->run_on_main_thread([self, native, task = std::move(task)] { task(native); });
}

// ---- observe ----

std::vector<std::string> FakeWebView::scripts() const {
  return read_locked(*state_, &State::scripts);
}

std::vector<std::string> FakeWebView::missed_scripts() const {
  return read_locked(*state_, &State::missed_scripts);
}

// Empties both lists, so a test can look at just the scripts of its next step. Navigations and
// replies are kept.
void FakeWebView::clear_scripts() {
  Lock lock(state_->core->mu);
  state_->scripts.clear();
  state_->missed_scripts.clear();
}

int FakeWebView::reload_count() const {
  return read_locked(*state_, &State::reloads);
}

int FakeWebView::hard_reload_count() const {
  return read_locked(*state_, &State::hard_reloads);
}

std::vector<std::string> FakeWebView::navigations() const {
  return read_locked(*state_, &State::navigations);
}

bool FakeWebView::visible() const {
  return read_locked(*state_, &State::visible);
}

bool FakeWebView::closed() const {
  return read_locked(*state_, &State::closed);
}

LogicalPosition FakeWebView::position() const {
  return read_locked(*state_, &State::position);
}

LogicalSize FakeWebView::size() const {
  return read_locked(*state_, &State::size);
}

// The reference points into the view's state, so the view must outlive its use. The simulate
// functions call these same handlers.
const WebViewHandlers& FakeWebView::handlers() const {
  return state_->handlers;
}
const std::vector<std::string>& FakeWebView::init_scripts() const {
  return state_->init_scripts;
}
bool FakeWebView::file_drop_enabled() const {
  return state_->file_drop_enabled;
}
bool FakeWebView::transparent() const {
  return state_->transparent;
}
const std::shared_ptr<OpenerConfig>& FakeWebView::opener() const {
  return state_->opener;
}

// ---- control ----

void FakeWebView::set_current_url(std::string url) {
  Lock lock(state_->core->mu);
  state_->url = std::move(url);
}

// The error stays in force for every later url() call until nullopt clears it; fail_eval() and
// fail_with_native() work the same way.
void FakeWebView::fail_url(std::optional<std::string> error) {
  write_locked(*state_, &State::url_error, std::move(error));
}

void FakeWebView::fail_eval(std::optional<std::string> error) {
  write_locked(*state_, &State::eval_error, std::move(error));
}

void FakeWebView::fail_with_native(std::optional<std::string> error) {
  write_locked(*state_, &State::native_error, std::move(error));
}

// An address that does not parse never reaches a handler on the platform; here it is
// refused.
bool FakeWebView::simulate_navigation(const std::string& url, bool main_frame) {
  Result<Url> parsed = Url::parse(url);
  if (!parsed.ok()) return false;
  // Without a handler an address that parses is let through, whichever frame it is for.
  if (!state_->handlers.on_navigation) return true;
  NavigationRequest request{std::move(parsed).value(), main_frame, false};
  NavigationDecision decision = state_->handlers.on_navigation(request);
  // The handler may ask to be told about the frame first; it is then asked once more with
  // frame_known set. Only Allow counts as consent, so a second AskWithFrame is a refusal.
  if (decision == NavigationDecision::AskWithFrame) {
    request.frame_known = true;
    decision = state_->handlers.on_navigation(request);
  }
  return decision == NavigationDecision::Allow;
}

// First step of a load: the address waits in pending_url and the current one is not touched yet. A
// refused load leaves an earlier pending one in place, an allowed one replaces it.
bool FakeWebView::begin_load(const std::string& url) {
  if (!simulate_navigation(url, true)) return false;
  write_locked(*state_, &State::pending_url, std::optional<std::string>(url));
  return true;
}

// With no load under way the handler is not asked. A refused redirect ends the whole load, so a
// later commit_load() does nothing.
bool FakeWebView::redirect_load(const std::string& url) {
  if (!pending_url()) return false;
  bool go_on = simulate_navigation(url, true);
  write_locked(*state_, &State::pending_url,
               go_on ? std::optional<std::string>(url) : std::nullopt);
  return go_on;
}

void FakeWebView::commit_load() {
  std::optional<std::string> pending = pending_url();
  if (!pending) return;
  // Cleared before the page-load handler runs, so a load the handler itself begins is not wiped
  // out afterwards.
  write_locked(*state_, &State::pending_url, std::optional<std::string>());
  simulate_page_load(PageLoadEvent::Phase::Started, *pending);
}

// Ends the pending load without touching address, document number or history. An empty error ends
// it silently, with no Failed event.
void FakeWebView::fail_load(const std::string& error) {
  std::optional<std::string> pending = pending_url();
  if (!pending) return;
  write_locked(*state_, &State::pending_url, std::optional<std::string>());
  if (!error.empty() && state_->handlers.on_page_load) {
    state_->handlers.on_page_load(state_->self.lock(),
                                  PageLoadEvent{PageLoadEvent::Phase::Failed, *pending, error});
  }
}

// Reports Started but not Finished; a test that needs the end of the load sends it with
// simulate_page_load().
bool FakeWebView::put_document(const std::string& url) {
  if (!begin_load(url)) return false;
  commit_load();
  return true;
}

std::optional<std::string> FakeWebView::pending_url() const {
  return read_locked(*state_, &State::pending_url);
}

std::vector<std::string> FakeWebView::history() const {
  return read_locked(*state_, &State::history);
}

bool FakeWebView::go_back() {
  std::string previous;
  size_t back = 0;
  {
    Lock lock(state_->core->mu);
    // Position 0 is the oldest entry, so there is nothing to go back to.
    if (state_->history_at == 0) return false;
    back = state_->history_at - 1;
    previous = state_->history[back];
  }
  // The handler decides on going back like on any other load; when it refuses, the position in the
  // history has not moved.
  if (!begin_load(previous)) return false;
  // With entries a, b, c at position 2, the position becomes 1 before Started arrives with b. The
  // entry there equals the address, so nothing is cut and c remains. Loading d next shortens the
  // list to a, b and appends d.
  write_locked(*state_, &State::history_at, back);  // so the commit keeps the entries
  commit_load();
  simulate_page_load(PageLoadEvent::Phase::Finished, previous);
  return true;
}

// Without a handler the platform opens nothing.
NewWindowResponse FakeWebView::simulate_new_window(const std::string& url,
                                                   NewWindowFeatures features) {
  // An address that does not parse is denied just like a request without a handler.
  Result<Url> parsed = Url::parse(url);
  if (!parsed.ok() || !state_->handlers.on_new_window) return NewWindowResponse::deny();
  return state_->handlers.on_new_window(
      NewWindowRequest{std::move(parsed).value(), std::move(features)});
}

// Without a handler a download goes on.
bool FakeWebView::simulate_download(DownloadEvent& event) {
  // The event is passed by reference, so the caller can read what the handler changed in it.
  if (!state_->handlers.on_download) return true;
  return state_->handlers.on_download(state_->self.lock(), event);
}

// Both phases commit `url` before the handler runs: the framework reports a load's
// start only once it goes on to its document, which Started brings.
void FakeWebView::simulate_page_load(PageLoadEvent::Phase phase, const std::string& url) {
  {
    Lock lock(state_->core->mu);
    state_->url = url;
    // Finished belongs to the document Started brought, so it neither raises the number nor adds
    // history. A Started for the address already at the current position raises the number but
    // adds no entry.
    if (phase == PageLoadEvent::Phase::Started) {
      ++state_->document;
      std::vector<std::string>& history = state_->history;
      if (history.empty() || history[state_->history_at] != url) {
        if (!history.empty()) history.resize(state_->history_at + 1);  // forward entries go
        history.push_back(url);
        state_->history_at = history.size() - 1;
      }
    }
  }
  // The lock is gone by now, so the handler can read the new address or start another load.
  if (state_->handlers.on_page_load) {
    state_->handlers.on_page_load(state_->self.lock(), PageLoadEvent{phase, url});
  }
}

// As the platform: the navigation handler decides the main-frame load first; a load
// let through reports Failed with the error and leaves the current address as it was.
bool FakeWebView::simulate_load_failure(const std::string& url, const std::string& error) {
  // A refused load reports nothing, not even Failed; false tells the test that the handler stopped
  // it.
  if (!begin_load(url)) return false;
  fail_load(error);
  return true;
}

namespace {

// The framework's own window commands, run on the calling view's window.
Result<Json> run_window_command(const std::shared_ptr<FakeWindow>& window,
                                const std::string& command) {
  if (!window) return make_error("The web view has no window");
  // The caller has checked the prefix; substr would throw on a command shorter than it.
  std::string name = command.substr(kWindowCommandPrefix.size());
  // Turns a Status into a command answer: success becomes JSON null, a failure keeps its error.
  auto done = [](Status s) -> Result<Json> {
    if (!s.ok()) return std::move(s).take_error();
    return Json(nullptr);
  };
  if (name == "close") return done(window->close());
  if (name == "minimize") return done(window->minimize());
  if (name == "toggle_maximize" || name == "internal_toggle_maximize") {
    // A failure set on "is_maximized" ends the toggle here, before any change. The window records
    // "maximize" or "unmaximize", not the toggle.
    Result<bool> maximized = window->is_maximized();
    if (!maximized.ok()) return std::move(maximized).take_error();
    return done(*maximized ? window->unmaximize() : window->maximize());
  }
  if (name == "is_maximized") {
    Result<bool> maximized = window->is_maximized();
    if (!maximized.ok()) return std::move(maximized).take_error();
    return Json(*maximized);
  }
  if (name == "start_dragging") return done(start_dragging(*window));
  return make_error("Command " + command + " not found");
}

// The page bridge's path: access check, then the framework's window commands, then the
// application's command handler. The handler gets the arguments as text to read, as
// the real bridge sends them.
void call(const std::shared_ptr<FakeWebView::State>& state_, const std::string& command, Json args,
          std::optional<std::vector<uint8_t>> bytes) {
  std::string address;
  uint64_t document = 0;
  {
    // Address and number are read under one lock so that they describe the same page; the access
    // check and the reply's fate depend on them matching.
    Lock lock(state_->core->mu);
    address = state_->url;
    document = state_->document;
  }
  Responder responder(std::make_shared<RecordingSink>(state_, document));
  std::shared_ptr<FakeApp> app = state_->app.lock();
  std::shared_ptr<FakeWindow> window = state_->window.lock();
  if (!app) {
    responder.reject("The application is gone");
    return;
  }
  CallerOrigin origin;  // an address that does not parse is remote and matches no pattern
  if (Result<Url> page = Url::parse(address); page.ok()) origin = CallerOrigin::of(*page);
  // Checked before either route, so a refused command reaches neither the window nor the
  // application. A view without a window is checked with an empty window label.
  Status access = check_access(app->spec().context.access, command, state_->label,
                               window ? window->label() : std::string(), origin);
  if (!access.ok()) {
    responder.reject(access.error());
    return;
  }
  if (command.starts_with(kWindowCommandPrefix)) {
    responder.reply(run_window_command(window, command));
    return;
  }
  // Stays false when the application has no handler, so the command is then reported as not found.
  bool handled = false;
  if (app->spec().on_command) {
    CommandCall call;
    call.name = command;
    // A call with bytes carries no argument text. An empty body still counts as bytes, because the
    // optional is set.
    if (!bytes) call.args_text = json::to_compact(args);
    call.bytes = std::move(bytes);
    call.webview = state_->self.lock();
    call.caller_url = address;
    call.responder = responder;
    // True means the handler has taken the call; it may answer later through its copy of the
    // responder, even from another thread.
    handled = app->spec().on_command(std::move(call));
  }
  if (!handled) responder.reject("Command " + command + " not found");
}

}  // namespace

void FakeWebView::invoke(const std::string& command, Json args) {
  call(state_, command, std::move(args), std::nullopt);
}

void FakeWebView::invoke_bytes(const std::string& command, std::vector<uint8_t> body) {
  // The empty object only fills the parameter; call() does not read it when there is a body.
  call(state_, command, Json::object(), std::move(body));
}

std::vector<Reply> FakeWebView::replies() const {
  return read_locked(*state_, &State::replies);
}

std::optional<Reply> FakeWebView::last_reply() const {
  Lock lock(state_->core->mu);
  if (state_->replies.empty()) return std::nullopt;
  return state_->replies.back();
}

// `count` is the total since the view was made, not the number of new replies: with 2 recorded,
// pass 3 to wait for the next. Returns false when the time runs out first.
bool FakeWebView::wait_for_replies(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->core->mu);
  return state_->core->replies_cv.wait_for(lock, timeout,
                                           [&] { return state_->replies.size() >= count; });
}

}  // namespace vtl::fw::testing
