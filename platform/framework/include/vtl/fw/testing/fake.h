// The in-memory test double of the framework. Every state of the real backend is
// observable and controllable here. The "main thread" is the thread that made the
// FakeApp; tasks posted to it run when the test calls run_pending().
//
// Any method may be called from any thread; handlers are called on the calling thread
// with no lock held. Calls are recorded only when they succeed. Programmatic moves and
// resizes (set_position, set_size) change the state without events; user_move and
// user_resize fire them. Focus changes fire Focused events. When the last window is
// destroyed the application hears an exit request without a code and, unless it is
// prevented, Exit with code 0; after Exit the loop has ended (run_on_main_thread fails).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vtl/fw/app.h"

namespace vtl::fw::testing {

class FakeApp;
class FakeWindow;

// A reply that reached a page.
struct Reply {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  Json json;
  std::vector<uint8_t> bytes;
  std::string error;
};

class FakeWebView : public WebView {
 public:
  // --- WebView ---
  std::string label() const override;
  WindowPtr window() const override;
  AppHandle app() const override;
  Result<std::string> url() const override;
  Status navigate(const std::string& url) override;
  Status reload() override;
  Status reload_bypass_cache() override;
  Status eval(const std::string& script) override;
  Result<DocumentId> document() const override;
  Status eval_in(const DocumentId& document, const std::string& script) override;
  Status set_zoom(double factor) override;
  Result<double> zoom() const override;
  Status open_devtools() override;
  Status close_devtools() override;
  Result<bool> is_devtools_open() const override;
  Status set_position(LogicalPosition position) override;
  Status set_size(LogicalSize size) override;
  Status show() override;
  Status hide() override;
  Status close() override;
  Status with_native(std::function<void(NativeWebView)> task) override;

  // --- observe ---
  std::vector<std::string> scripts() const;  // every evaluated script, in order
  // eval_in's scripts for a document the view no longer showed: they ran nowhere.
  std::vector<std::string> missed_scripts() const;
  void clear_scripts();
  int reload_count() const;
  int hard_reload_count() const;
  std::vector<std::string> navigations() const;  // addresses passed to navigate()
  bool visible() const;
  bool closed() const;
  LogicalPosition position() const;
  LogicalSize size() const;
  const WebViewHandlers& handlers() const;
  const std::vector<std::string>& init_scripts() const;  // main-frame scripts of its description
  bool file_drop_enabled() const;
  bool transparent() const;  // child views: as described
  const std::shared_ptr<OpenerConfig>& opener() const;

  // --- control ---
  // The view keeps two addresses, as WebKit does: the committed document's (what url()
  // answers and what a command call carries as its caller) and a pending main-frame
  // load's, which may never answer, be redirected, be refused or fail, each leaving the
  // document as it was until the load commits. A load that commits (Started, and so
  // commit_load and put_document) and navigate() put a new document in the view;
  // set_current_url and Finished change the address of the one it shows. A reply to a
  // call reaches the page only while it shows the document that called.
  void set_current_url(std::string url);            // the committed document's address
  void fail_url(std::optional<std::string> error);  // url() fails with this text
  void fail_eval(std::optional<std::string> error);
  void fail_with_native(std::optional<std::string> error);
  // Drive the handlers as the platform would. Navigation: the handler is asked at the
  // action with the frame unknown and, when it asks for it, again with the frame;
  // answers whether the navigation goes on (true when there is no handler; false for
  // an address that does not parse). It loads nothing. New window: the handler's
  // response (deny without one). Download: the handler's answer (true without one).
  // Page load: both phases commit `url` before the handler runs. navigate() records
  // the address and commits it without consulting the navigation handler.
  bool simulate_navigation(const std::string& url, bool main_frame = true);
  // A main-frame load: decided like simulate_navigation; when it goes on, `url` becomes
  // the pending address (the document stays). Answers whether it went on.
  bool begin_load(const std::string& url);
  // The pending load is redirected: decided again; refused, the load ends.
  bool redirect_load(const std::string& url);
  // The pending load commits (Started is reported) or fails before any response; a
  // failure with an error text (nothing listens, the connection was reset) is reported
  // Failed, one without (cancelled, held) reports nothing. The document stays.
  void commit_load();
  void fail_load(const std::string& error = {});
  // A document that another frame put into this view (a top navigation to blob: or
  // about:blank, or one through a window.open handle): decided, then committed at once.
  bool put_document(const std::string& url);
  std::optional<std::string> pending_url() const;
  // The main frame's session history, oldest first: every document that committed
  // (a load of the address shown replaces its entry). A view's first document is its
  // first entry, whatever the view was made from.
  std::vector<std::string> history() const;
  // The page's history.back(): on the first entry nothing happens and false is
  // answered; otherwise the entry before loads as any load does (decided, Started,
  // Finished) and is the one shown.
  bool go_back();
  NewWindowResponse simulate_new_window(const std::string& url, NewWindowFeatures features = {});
  bool simulate_download(DownloadEvent& event);
  void simulate_page_load(PageLoadEvent::Phase phase, const std::string& url);
  // begin_load and fail_load with `error`: a load let through that nothing answers.
  // Answers whether it was let through.
  bool simulate_load_failure(const std::string& url, const std::string& error);
  // Sends a command call from the committed document of this view through the access
  // check (its label, its window's label, the origin of the document's address), the framework's own window
  // commands and the command handler, as the page bridge would. Replies are recorded
  // when given, from whatever thread gives them; a responder dropped unanswered
  // records its error.
  void invoke(const std::string& command, Json args = Json::object());
  void invoke_bytes(const std::string& command, std::vector<uint8_t> body);
  std::vector<Reply> replies() const;
  std::optional<Reply> last_reply() const;
  // Waits up to `timeout` until at least `count` replies are recorded; answers whether
  // they are.
  bool wait_for_replies(size_t count, std::chrono::milliseconds timeout) const;

  struct State;
  explicit FakeWebView(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

class FakeWindow : public Window {
 public:
  // --- Window ---
  std::string label() const override;
  AppHandle app() const override;
  WebViewPtr webview() const override;
  std::vector<WebViewPtr> webviews() const override;
  Result<WebViewPtr> add_child_webview(ChildWebViewDescription description) override;
  Status show() override;
  Status hide() override;
  Status focus() override;
  Status unminimize() override;
  Status minimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Status set_fullscreen(bool on) override;
  Result<bool> is_visible() const override;
  Result<bool> is_focused() const override;
  Result<bool> is_maximized() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_fullscreen() const override;
  Result<double> scale_factor() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<PhysicalSize> inner_size() const override;
  Status set_position(PhysicalPosition position) override;
  Status set_size(PhysicalSize size) override;
  Status set_title(const std::string& title) override;
  Result<std::string> title() const override;
  Status close() override;
  Status destroy() override;
  void on_event(WindowEventListener listener) override;
  Status set_badge_label(std::optional<std::string> label) override;
  Status request_user_attention_informational() override;

  // --- observe ---
  const WindowDescription& description() const;
  int attention_requests() const;
  int focus_calls() const;
  int show_calls() const;
  std::vector<std::string> calls() const;  // "show", "focus", "set_position", … in order
  bool destroyed() const;

  // --- control ---
  void set_focused(bool focused);       // also unfocuses every other window
  void set_scale_factor(double scale);  // fires ScaleFactorChanged when it changes
  void set_minimized(bool on);
  void set_maximized(bool on);
  // Makes a query or an operation fail with `error` ("is_focused", "outer_position",
  // "inner_size", "is_maximized", "scale_factor", "show", "focus", "set_position", …).
  void fail(const std::string& operation, std::optional<std::string> error);
  // Delivers an event to this window's listeners and the application-wide listener;
  // answers whether a CloseRequested was prevented.
  bool fire(WindowEvent event);
  // As the user moving or resizing the window: changes the state, fires the event.
  void user_move(PhysicalPosition position);
  void user_resize(PhysicalSize size);
  // As the user clicking the close button: a close request; destroyed unless prevented.
  // Answers whether it was prevented.
  bool user_close();
  // As the window manager (un)minimising or (un)maximising the window on its own (a task
  // bar, the title bar), in the order GTK reports it under openbox: the new state first,
  // with a Resized while the geometry is still the old one; then the new place (Moved)
  // and the new size (Resized). Unmaximising returns to the geometry from before
  // maximising; a window that opened maximised returns to the geometry it was given.
  void user_minimize();
  void user_restore();
  void user_maximize(PhysicalPosition position, PhysicalSize size);
  void user_unmaximize();

  struct State;
  explicit FakeWindow(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

class FakeApp : public App {
 public:
  // Builds the fake from a spec as build_app would (menu built, nothing run yet).
  // build_app, linked from this library, answers a RunnableApp whose handle() is a
  // FakeApp; its run() runs the setup hook, delivers Ready, runs the queued tasks and
  // ends the process with the code of the exit that ended the loop (else 0, after
  // delivering Exit itself).
  static std::shared_ptr<FakeApp> create(AppSpec spec = {});

  // --- App ---
  const std::string& identifier() const override;
  WindowPtr get_window(std::string_view label) const override;
  WebViewPtr get_webview(std::string_view label) const override;
  std::vector<WindowPtr> windows() const override;
  Result<WindowPtr> build_window(WindowDescription description) override;
  Result<std::optional<Monitor>> primary_monitor() const override;
  Result<std::vector<Monitor>> monitors() const override;
  Status run_on_main_thread(std::function<void()> task) override;
  bool is_main_thread() const override;
  // Records the code, delivers ExitRequested with it and, unless prevented, Exit.
  void exit(int code) override;
  Status set_theme(std::optional<Theme> theme) override;
  Status set_app_icon_png(std::span<const uint8_t> png) override;
  void release_single_instance() override;

  // --- main thread ---
  size_t run_pending();  // runs queued main-thread tasks (also those they queue)
  // Waits up to `timeout` for at least one task to arrive from another thread, then
  // runs what is queued; answers how many ran.
  size_t run_pending_for(std::chrono::milliseconds timeout);
  void stop_loop();  // run_on_main_thread fails afterwards; queued tasks still run

  // --- setup and run events ---
  Status run_setup();  // the setup hook, as the loop start would
  void set_run_event_handler(RunEventHandler handler);
  // Delivers an exit request; answers true when the handler prevented it.
  bool request_exit(std::optional<int> code);
  void deliver(const RunEvent& event);
  std::vector<int> exit_requests() const;  // codes passed to exit()
  // Calls the single-instance handler on another thread, as the real one hears a
  // second start on a worker, and returns once it has finished.
  void second_instance(std::vector<std::string> args, std::string cwd);

  // --- observe ---
  const AppSpec& spec() const;
  std::optional<Theme> theme() const;
  int theme_changes() const;
  std::optional<std::string> badge() const;
  std::vector<std::vector<uint8_t>> app_icons() const;  // every set_app_icon_png, in order
  std::optional<Menu> menu() const;
  bool single_instance_released() const;
  std::shared_ptr<FakeWindow> fake_window(std::string_view label) const;
  std::shared_ptr<FakeWebView> fake_webview(std::string_view label) const;
  void menu_click(const std::string& id);  // the menu-event handler, as a click would

  // --- control ---
  void set_monitors(std::optional<Monitor> primary, std::vector<Monitor> all);
  void fail_monitors(std::optional<std::string> error);
  void fail_build_window(std::optional<std::string> error);
  // Drag-and-drop events over a web view, through the application-wide handler.
  bool drag(const std::string& webview_label, DragDropEvent event);
  PermissionDecision permission(const std::string& webview_label, int kind);

  struct State;
  explicit FakeApp(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace vtl::fw::testing
