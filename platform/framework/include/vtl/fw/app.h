// The webview application framework: an application of labelled windows, each with
// one web view (plus child web views laid over it), run on the main thread.
//
// Every method may be called from any thread; calls from other threads are carried
// out on the main thread (methods that answer wait for it). Failures are error texts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vtl/fw/context.h"
#include "vtl/fw/types.h"
#include "vtl/result.h"

namespace vtl::fw {

// A main-thread handle to the platform's web view object (WebKitWebView here),
// only meaningful inside platform/.
struct NativeWebView {
  void* handle = nullptr;
};

class WebView : public std::enable_shared_from_this<WebView> {
 public:
  virtual ~WebView() = default;
  virtual std::string label() const = 0;
  virtual WindowPtr window() const = 0;  // the window that holds it
  virtual AppHandle app() const = 0;
  virtual Result<std::string> url() const = 0;  // the current address
  virtual Status navigate(const std::string& url) = 0;
  virtual Status reload() = 0;
  virtual Status reload_bypass_cache() = 0;
  // Fire and forget, in the page's main frame, in the order given; the error is about
  // reaching the view, not about the script. The script runs as from a user action (its
  // listeners see navigator.userActivation active and may open windows or ask for full
  // screen), as the platform's own script evaluation does.
  virtual Status eval(const std::string& script) = 0;
  // The document the view shows: each main-frame document that takes the page's place
  // is a new one (a navigation, a reload, a move in history); changes within it
  // (history.pushState, a fragment) keep it.
  virtual Result<DocumentId> document() const = 0;
  // As eval, for `document` only: the script runs while the page is that document, and
  // nowhere once another one has taken its place (then the error says so, or nothing
  // happens where the view heard of the new document too late to tell). It runs apart
  // from the page's own scripts: it sees the page's DOM and reaches its listeners, but
  // none of the page's globals, so the page cannot change what its names mean.
  virtual Status eval_in(const DocumentId& document, const std::string& script) = 0;
  virtual Status set_zoom(double factor) = 0;
  virtual Result<double> zoom() const = 0;
  virtual Status open_devtools() = 0;
  virtual Status close_devtools() = 0;
  virtual Result<bool> is_devtools_open() const = 0;
  // Child web views only (a window's own page is moved with its window).
  virtual Status set_position(LogicalPosition position) = 0;
  virtual Status set_size(LogicalSize size) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status close() = 0;
  // Runs `task` with the native view on the main thread: before returning when called
  // there, later otherwise.
  virtual Status with_native(std::function<void(NativeWebView)> task) = 0;
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual AppHandle app() const = 0;
  virtual WebViewPtr webview() const = 0;               // its own page's view
  virtual std::vector<WebViewPtr> webviews() const = 0;  // own view first, then children
  virtual Result<WebViewPtr> add_child_webview(ChildWebViewDescription description) = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status focus() = 0;
  virtual Status unminimize() = 0;
  virtual Status minimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status set_fullscreen(bool on) = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_focused() const = 0;
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<bool> is_fullscreen() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Status set_position(PhysicalPosition position) = 0;
  virtual Status set_size(PhysicalSize size) = 0;  // inner size
  virtual Status set_title(const std::string& title) = 0;
  virtual Result<std::string> title() const = 0;
  // A close request: listeners may prevent it.
  virtual Status close() = 0;
  // Gone at once, no close request.
  virtual Status destroy() = 0;
  virtual void on_event(WindowEventListener listener) = 0;
  // The application's dock badge, set through this window; none removes it.
  virtual Status set_badge_label(std::optional<std::string> label) = 0;
  virtual Status request_user_attention_informational() = 0;
};

class App : public std::enable_shared_from_this<App> {
 public:
  virtual ~App() = default;
  virtual const std::string& identifier() const = 0;
  virtual WindowPtr get_window(std::string_view label) const = 0;
  virtual WebViewPtr get_webview(std::string_view label) const = 0;  // own views and children
  virtual std::vector<WindowPtr> windows() const = 0;  // in the framework's order
  virtual Result<WindowPtr> build_window(WindowDescription description) = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
  virtual Result<std::vector<Monitor>> monitors() const = 0;
  // Posts `task` to the main thread; fails once the event loop has ended.
  virtual Status run_on_main_thread(std::function<void()> task) = 0;
  virtual bool is_main_thread() const = 0;
  // Asks the application to exit with `code` (an exit request with a code). Any thread.
  virtual void exit(int code) = 0;
  // The application-wide theme; none follows the system.
  virtual Status set_theme(std::optional<Theme> theme) = 0;
  // The application (dock) icon from PNG bytes; here the default icon of every window.
  virtual Status set_app_icon_png(std::span<const uint8_t> png) = 0;
  // Lets another process become the single running instance.
  virtual void release_single_instance() = 0;
};

// Everything the application registers before it is built.
struct Plugin {
  std::string name;
  std::string init_script_all_frames;                   // every web view, every frame
  std::function<void(const WebViewPtr&)> on_webview_ready;
};

using SecondInstanceHandler =
    std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;
using MenuBuilder = std::function<Result<Menu>(const AppHandle&)>;
using MenuEventHandler = std::function<void(const AppHandle&, const std::string& id)>;
using SetupHook = std::function<Status(const AppHandle&)>;

struct AppSpec {
  AppContext context;
  std::optional<SecondInstanceHandler> single_instance;  // none: no single-instance claim
  std::vector<Plugin> plugins;
  MenuBuilder menu;
  MenuEventHandler on_menu_event;
  WindowEventListener on_window_event;  // every window of the application
  DragDropHandler on_drag_drop;
  CommandHandler on_command;
  PermissionHandler on_permission;
  SetupHook setup;
};

class RunnableApp {
 public:
  virtual ~RunnableApp() = default;
  virtual AppHandle handle() const = 0;
  // Runs the event loop on the calling (main) thread, then ends the process with the
  // final exit code.
  [[noreturn]] virtual void run(RunEventHandler on_run_event) = 0;
};

// Builds the application. A second start with the same identifier hands its arguments
// and working folder to the running instance and ends this process with status 0 here.
// Implemented by the GTK backend (vtl::framework_gtk) and by the test double
// (vtl::framework_fake); a program links exactly one of them.
Result<std::unique_ptr<RunnableApp>> build_app(AppSpec spec);

}  // namespace vtl::fw
