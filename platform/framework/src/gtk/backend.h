// The GTK 3 + WebKitGTK 4.1 backend's own classes. Everything here is used on the main
// thread only, except where a member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "single_instance.h"
#include "vtl/color_scheme.h"
#include "vtl/fw/app.h"

namespace vtl::fw::gtk {

class GtkApp;
class GtkWin;

// The opener's side of a window.open call: the new view must be related to it.
struct GtkOpenerConfig : OpenerConfig {
  explicit GtkOpenerConfig(WebKitWebView* view) : related(WEBKIT_WEB_VIEW(g_object_ref(view))) {}
  ~GtkOpenerConfig() override;
  WebKitWebView* related;
  WebKitWebView* created = nullptr;  // the view handed back to WebKit from "create"
};

class GtkView : public WebView {
 public:
  struct Options {
    std::string label;
    WebViewUrl url;
    std::vector<std::string> main_frame_init_scripts;
    WebViewHandlers handlers;
    bool file_drop_enabled = true;
    bool child = false;
    bool transparent = false;
    std::optional<Rgba> background;
    std::shared_ptr<OpenerConfig> opener;
  };
  GtkView(std::shared_ptr<GtkApp> app, std::shared_ptr<GtkWin> window, Options options);
  ~GtkView() override;

  // Makes the WebKitWebView (not yet loading anything).
  void create();
  // Starts loading its address (not for a view made for window.open: WebKit loads it).
  void start();
  WebKitWebView* native() const { return view_; }
  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  bool is_child() const { return options_.child; }
  bool is_popup() const { return options_.opener != nullptr; }
  // Called when its widget goes away.
  void forget_native();
  // Lets go of the spare view once this view's own page no longer needs its process.
  void release_spare();
  // A download this view started; runs its download handler.
  void download_started(WebKitDownload* download);
  void set_background(const Rgba& color);

  // --- WebView ---
  std::string label() const override { return options_.label; }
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

  // The last left-button press on the view, for window moves the page asks for.
  struct Press {
    guint button = 0;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> last_press;
  // The origin of the last calling document's address, none when it does not parse: a
  // burst of calls from one document parses its address once. Main thread only.
  struct CallerOriginCache {
    std::string uri;
    std::optional<CallerOrigin> origin;
  };
  std::optional<CallerOriginCache> last_caller;
  // Child views: where the view sits on the page, logical pixels.
  std::optional<GdkRectangle> child_rect;

 private:
  friend struct ViewSignals;
  friend struct DownloadSignals;
  template <class F>
  auto on_view(F fn) const;

  std::weak_ptr<GtkApp> app_;
  std::weak_ptr<GtkWin> window_;
  Options options_;
  WebKitWebView* view_ = nullptr;

  // Navigation bookkeeping (see ViewSignals).
  bool load_failed_before_commit_ = false;
  bool load_refused_ = false;
  bool load_started_reported_ = false;
  // The view made at start that this one was made beside, sharing its web process,
  // kept until this view's first load has committed or failed.
  WebKitWebView* spare_ = nullptr;
  bool provisional_ = false;  // a main-frame load has started and not committed or failed
  // WebKit (2.50, under load) can lose a load asked for while the one asked for before it
  // has not started yet: the view then stays on that start for good.
  // A later address waits for the earlier load's start, its failure or its refusal; the
  // last one asked for wins.
  bool load_unstarted_ = false;
  std::optional<std::string> next_load_;
  // The started load is being replaced by the one that waited: its response is not
  // reported as a start, as none is for a load replaced before it starts.
  bool superseded_ = false;
  void load(const std::string& uri);
  void load_settled();
  // The committed document's address: what url() answers. WebKit's own address moves
  // to a pending or refused load while the old document still runs.
  std::string committed_uri_;
  // What url() reads, on whichever thread asks, without a visit of the main thread:
  // whether the native view lives, and committed_uri_. The main thread publishes both
  // each time either changes.
  struct Address {
    bool live = false;
    std::string committed;
  };
  mutable std::mutex address_mutex_;
  Address address_;
  void publish_address();
  // The web process's token of the page's main-frame document, told with each new one
  // just after WebKit tells its commit: what committed_uri_ names is never newer.
  std::string document_;
  // Navigations let through at their action, by address without fragment: decided
  // there, or waiting for their frame to be known (at the response, or at a failure
  // before any response for a main-frame load). Bounded: loads that never answer drop out.
  std::deque<std::string> decided_, ask_with_frame_;
  // Held main-frame loads that the handler then allowed, loaded again without a second
  // question.
  std::deque<std::string> main_allowed_;
  // The window.open call of one of its frames that is under way: the address it
  // resolved and its features text, told by the web process just before "create".
  struct PendingOpen {
    std::string url;
    std::string features;
  };
  std::optional<PendingOpen> pending_open_;
  // Drag-and-drop bookkeeping.
  bool drag_inside_ = false;
  bool drag_entering_ = false;  // Enter waits for the dragged paths
  bool drag_dropping_ = false;
  guint drag_leave_source_ = 0;
  std::optional<PhysicalPosition> last_drag_position_;
};

class GtkWin : public Window {
 public:
  GtkWin(std::shared_ptr<GtkApp> app, WindowDescription description);
  ~GtkWin() override;

  // Makes the GtkWindow and its web view; shows it unless told otherwise.
  Status create();
  GtkWindow* native() const { return window_; }
  GtkOverlay* overlay() const { return overlay_; }
  std::shared_ptr<GtkView> main_view() const { return view_; }
  void remove_child(const GtkView* view);
  // Fires an event to this window's listeners and the application's.
  void fire(const WindowEvent& event);
  // A close request; answers whether it was prevented.
  bool request_close();
  // Applies the geometry window.open asked for and shows a deferred window.
  void ready_to_show(WebKitWindowProperties* properties);
  // The application's theme now shows dark or light.
  void theme_shown(bool dark);

  // --- Window ---
  std::string label() const override { return description_.label; }
  AppHandle app() const override;
  WebViewPtr webview() const override { return view_; }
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

 private:
  friend struct WindowSignals;
  template <class F>
  auto on_window(F fn) const;
  int scale() const;
  void apply_inner_size(double width, double height);
  PhysicalSize allocated_inner_size() const;
  void fire_resized(bool always);
  void fire_moved();
  void destroyed();
  void show_background(const Rgba& color);
  bool menubar_shown() const;

  std::weak_ptr<GtkApp> app_;
  WindowDescription description_;
  GtkWindow* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkOverlay* overlay_ = nullptr;
  GtkWidget* menubar_ = nullptr;
  GtkCssProvider* background_style_ = nullptr;
  GtkWidget* menubar_holder_ = nullptr;  // the bar's row, hidden in full screen
  std::shared_ptr<GtkView> view_;
  std::vector<std::shared_ptr<GtkView>> children_;
  mutable std::mutex listeners_mutex_;
  std::vector<std::shared_ptr<WindowEventListener>> listeners_;
  std::optional<PhysicalSize> last_size_;
  std::optional<PhysicalPosition> last_position_;
  bool laid_out_ = false;      // GTK has allocated the window at least once
  bool move_pending_ = false;  // a move that waits for its resize to be laid out
  bool defer_show_ = false;
  bool waiting_for_ready_ = false;  // a window.open window before "ready-to-show"
};

// The application-wide theme: forced light or dark, else the desktop's preference
// (the settings portal's when one runs, else GSettings'), followed while the
// application runs, else GTK's own. Makes GTK and WebKit show the same one; `shown`
// hears each change of what they show (dark or not). Main thread only.
class AppTheme {
 public:
  explicit AppTheme(std::function<void(bool dark)> shown);
  ~AppTheme();
  AppTheme(const AppTheme&) = delete;
  AppTheme& operator=(const AppTheme&) = delete;
  // Reads the desktop's preference and starts following it; `session_bus`: the portal
  // may be asked.
  void start(bool session_bus);
  void force(std::optional<Theme> theme);  // none: the desktop's
  // Dark as WebKit reckons it (prefers-color-scheme), which GTK's theme matches.
  bool dark() const;

 private:
  void ask_portal(GDBusConnection* bus);
  void apply();
  void report();

  std::function<void(bool)> shown_;
  std::optional<Theme> forced_;
  color_scheme::Preference desktop_ = color_scheme::Preference::None;
  bool portal_answered_ = false;  // from then on the portal alone speaks for the desktop
  std::optional<std::string> gtk_theme_;  // GTK_THEME as the process was given it
  bool prefer_dark_set_ = false;
  bool theme_name_set_ = false;
  std::string session_theme_name_;  // the session's gtk-theme-name while ours replaces it
  std::optional<bool> reported_;
  bool applying_ = false;
  GSettings* interface_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint portal_signal_ = 0;
  GCancellable* cancellable_ = g_cancellable_new();
};

class GtkApp : public App {
 public:
  explicit GtkApp(AppSpec spec);
  ~GtkApp() override;

  Status init();  // the GtkApplication, the web context, icons, menu
  [[noreturn]] void run(RunEventHandler on_run_event);

  const AppSpec& spec() const { return spec_; }
  // The desktop's name for the application (see AppConfiguration::application_id).
  const std::string& application_id() const {
    const auto& config = spec_.context.config;
    return config.application_id.empty() ? config.identifier : config.application_id;
  }
  WebKitWebContext* web_context() const { return context_; }
  GtkApplication* application() const { return application_; }
  GMenuModel* menu_model() const { return menu_model_; }
  void register_window(const std::shared_ptr<GtkWin>& window);
  void window_gone(const GtkWin* window);
  void register_view(const std::shared_ptr<GtkView>& view);
  void view_gone(const GtkView* view);
  std::shared_ptr<GtkView> view_for(WebKitWebView* native) const;
  std::shared_ptr<GtkWin> window_for(GtkWindow* native) const;
  std::shared_ptr<GtkWin> gtk_window(std::string_view label) const;
  void deliver(const RunEvent& event);
  // The badge as last set, for tests.
  std::optional<std::string> badge() const;
  void set_badge(std::optional<std::string> label);
  void set_single_instance(std::unique_ptr<SingleInstance> claim);
  // The web view made at start on about:blank, so that WebKit's processes start while
  // the application gets ready. The first window's view is made in its web process and
  // takes this reference (null once taken).
  WebKitWebView* take_spare_view();
  bool has_spare_view() const { return spare_view_ != nullptr; }
  bool spare_view_loaded() const { return spare_loaded_; }  // for tests
  void menu_activated(const std::string& action);

  // --- App ---
  const std::string& identifier() const override { return spec_.context.config.identifier; }
  WindowPtr get_window(std::string_view label) const override;
  WebViewPtr get_webview(std::string_view label) const override;
  std::vector<WindowPtr> windows() const override;
  Result<WindowPtr> build_window(WindowDescription description) override;
  Result<std::optional<Monitor>> primary_monitor() const override;
  Result<std::vector<Monitor>> monitors() const override;
  Status run_on_main_thread(std::function<void()> task) override;
  bool is_main_thread() const override;
  void exit(int code) override;
  Status set_theme(std::optional<Theme> theme) override;
  // Whether the application shows the dark theme now (main thread).
  bool theme_dark() const { return theme_ && theme_->dark(); }
  Status set_app_icon_png(std::span<const uint8_t> png) override;
  // The current window icon at about `size` pixels (not owned), or null.
  GdkPixbuf* window_icon(int size) const;
  void release_single_instance() override;

 private:
  void request_exit(std::optional<int> code);
  [[noreturn]] void finish(int code);
  Status build_menu();
  void ask_badge_bus();
  void make_spare_view();
  void flush_badge();  // the badge's signal, when it changed and the bus is there
  void emit_badge(GDBusConnection* bus, const std::optional<std::string>& label) const;

  AppSpec spec_;
  GtkApplication* application_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GMenuModel* menu_model_ = nullptr;
  RunEventHandler on_run_event_;
  bool activated_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
  std::unique_ptr<AppTheme> theme_;
  // Window icons as the usual sizes, made once per picture (main thread only).
  std::map<std::string, GList*> icon_lists_;  // PNG bytes → pixbufs, largest first
  GList* default_icons_ = nullptr;            // from the context's window icon
  GList* window_icons_ = nullptr;             // the list in use, one of the above

  mutable std::mutex mutex_;  // guards the registries and the badge
  std::vector<std::shared_ptr<GtkWin>> windows_;
  std::vector<std::weak_ptr<GtkView>> views_;
  std::optional<std::string> badge_;
  // The session bus for the badge's signal, asked for once at start without waiting.
  // Changes go out once per turn of the loop, and once the bus has come.
  GDBusConnection* badge_bus_ = nullptr;
  bool badge_bus_wanted_ = false;
  bool badge_changed_ = false;
  bool badge_flush_queued_ = false;
  WebKitWebView* spare_view_ = nullptr;
  bool spare_loaded_ = false;
  std::map<std::string, std::string> menu_actions_;  // action name → item id
  std::unique_ptr<SingleInstance> single_instance_;
};

// Text helpers shared by the backend's files.
std::string webview_url_to_uri(const WebViewUrl& url);

// Where the web process extension lives: <exe dir>/webkit-extensions, else the build tree.
std::string web_extension_directory();

// The page bridge's side in this process: connects "user-message-received".
void connect_bridge(GtkView& view, WebKitWebView* native);
// Answers a page's label request ("vtl.hello") with the view's label.
void answer_hello(const GtkView& view, WebKitUserMessage* message);
// The framework's script for drag regions, added to every view's main frame.
extern const char* const kDragRegionScript;

// The asset scheme handler on `context`.
void register_asset_scheme(WebKitWebContext* context,
                           std::shared_ptr<const EmbeddedAssetTable> assets);

// "CmdOrCtrl+Shift+R" → "<Control><Shift>r"; an error text for what GTK cannot parse.
Result<std::string> gtk_accelerator(std::string_view accelerator);
// A window's menu bar for the application's menu, in a holder to pack: the bar's titles
// do not set the window's narrowest width. Each submenu is made when it first opens.
GtkWidget* make_menu_bar(GMenuModel* model, GtkWidget** holder);
// A GTK accelerator and the keys that mean the same on this desktop: "<Control>equal"
// also answers to "<Control>plus" and "<Control>KP_Add", "<Control>minus" to
// "<Control>KP_Subtract".
std::vector<std::string> with_equivalent_keys(const std::string& accelerator);

}  // namespace vtl::fw::gtk
