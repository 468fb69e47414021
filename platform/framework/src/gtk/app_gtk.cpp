// The application: GtkApplication (non-unique; single instance is our own), the web
// context every view shares, run events, monitors, theme, icons and the dock badge.
#include <unistd.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "backend.h"
#include "main_thread.h"
#include "vtl/tasks.h"

namespace vtl::fw::gtk {
namespace {

// Entries in /proc/self/cmdline each end with a NUL byte, so the text is cut at those. "app", NUL,
// "--flag", NUL gives two arguments, and two NULs in a row give an empty argument, which is kept.
// A file that cannot be read gives an empty list.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// An empty string means that getcwd failed, for example because the path does not fit the buffer
// with its terminator.
std::string working_folder() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

// _exit flushes no stream buffers and runs no exit handlers, so both the C++ and the C streams are
// flushed here first. Nothing after a call to this runs, and no destructor does either.
[[noreturn]] void end_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#ifdef __SANITIZE_ADDRESS__
  // _exit skips LeakSanitizer's check at exit: the sanitizer build makes it here.
  __lsan_do_leak_check();
#endif
  // Not exit(): static destructors would race the threads still running.
  ::_exit(code);
}

// GDK reports the work area in application pixels, while Monitor holds physical ones: an area 1920
// wide at scale 2 becomes 3840. Sizes are clamped at 0 before the cast, since a negative one would
// wrap to a huge unsigned number.
Monitor to_monitor(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor out;
  // GDK may know no model name, and a std::string must not be made from a null pointer.
  const char* model = gdk_monitor_get_model(monitor);
  out.name = model ? model : "";
  out.work_area_position = {area.x * scale, area.y * scale};
  out.work_area_size = {static_cast<uint32_t>(std::max(0, area.width * scale)),
                        static_cast<uint32_t>(std::max(0, area.height * scale))};
  out.scale_factor = scale;
  return out;
}

// Wraps the pixels without copying them, so their memory must outlive the pixbuf. The caller owns
// the returned reference. Null means an empty picture or too few bytes: a 2 by 2 image needs 16.
// The product is taken in size_t so that large dimensions do not overflow 32 bits.
GdkPixbuf* pixbuf_from_rgba(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() < size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new_static(image.pixels.data(), size_t{image.width} * image.height * 4);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  // The pixbuf holds its own reference to the bytes, so ours can go at once.
  g_bytes_unref(bytes);
  return pixbuf;
}

// The sizes window managers and panels ask for: the X server then gets these, never
// the full picture, for every window.
constexpr int kWindowIconSizes[] = {256, 128, 64, 48, 32, 24, 16};

// Returns a new list, largest size first, that the caller frees along with its pixbufs; the
// source's reference stays with the caller. window_icon() depends on this order. A size that
// cannot be made is left out, and the list is null when none could be.
GList* icon_sizes(GdkPixbuf* source) {
  GList* list = nullptr;
  GdkPixbuf* large = nullptr;
  for (int size : kWindowIconSizes) {
    // The smaller sizes come from the 256 one, which reads the big picture only once.
    GdkPixbuf* from = large ? large : source;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(from, size, size, GDK_INTERP_BILINEAR);
    if (!scaled) continue;
    if (!large) large = scaled;
    list = g_list_append(list, scaled);
  }
  return list;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);

}  // namespace

GtkApp::GtkApp(AppSpec spec) : spec_(std::move(spec)) {}

// window_icons_ is not freed here because it only points at default_icons_ or at a list in
// icon_lists_. The default icons may use pixel memory belonging to spec_, which still exists while
// this body runs.
GtkApp::~GtkApp() {
  if (spare_view_) g_object_unref(spare_view_);
  if (badge_bus_) g_object_unref(badge_bus_);
  for (auto& [_, list] : icon_lists_) g_list_free_full(list, g_object_unref);
  if (default_icons_) g_list_free_full(default_icons_, g_object_unref);
  if (menu_model_) g_object_unref(menu_model_);
  if (context_) g_object_unref(context_);
  if (application_) g_object_unref(application_);
}

// Needs GTK to be initialised and this object to be owned by a shared_ptr already, since
// ask_badge_bus() takes a weak reference to it. An error leaves what was made so far to the
// destructor.
Status GtkApp::init() {
  const std::string& id = application_id();
  // An id that is not valid for GApplication is replaced by none, which GTK accepts for an
  // application that is not unique.
  application_ = gtk_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr,
                                     G_APPLICATION_NON_UNIQUE);
  // How docks and notification servers tie the windows to the desktop entry: the
  // application id (Wayland's app id, X11's _GTK_APPLICATION_ID), WM_CLASS's class on
  // X11, and the name shown.
  gdk_set_program_class(id.c_str());
  if (!spec_.context.config.product_name.empty()) {
    g_set_application_name(spec_.context.config.product_name.c_str());
  }
  GError* error = nullptr;
  // Registering here rather than leaving it to g_application_run lets a failure come back as a
  // Status before the loop starts.
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    std::string text = error ? error->message : "could not register the application";
    g_clear_error(&error);
    return Error{text};
  }

  context_ = webkit_web_context_new();
  // The extension folder has to be set before the context starts its first web process, which the
  // spare view's load below brings about.
  webkit_web_context_set_web_extensions_directory(context_, web_extension_directory().c_str());
  register_asset_scheme(context_, spec_.context.assets);
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);

  ask_badge_bus();
  make_spare_view();

  // Windows that colour themselves by the theme take each change of it.
  theme_ = std::make_unique<AppTheme>([this](bool dark) {
    std::vector<std::shared_ptr<GtkWin>> open;
    {
      // The list is copied so that the windows are called with the lock released. The mutex is not
      // recursive, so a window that asked the application for windows() in between would otherwise
      // deadlock.
      std::lock_guard lock(mutex_);
      open = windows_;
    }
    for (const auto& w : open) w->theme_shown(dark);
  });
  theme_->start(color_scheme::session_bus_expected());

  // Pictures made at build time are handed over as they are, leaving the big one unread.
  for (const RgbaImage& image : spec_.context.window_icon_sizes) {
    if (GdkPixbuf* icon = pixbuf_from_rgba(image)) default_icons_ = g_list_append(default_icons_, icon);
  }
  // The big picture is scaled only when none of the ready-made sizes could be used. icon_sizes()
  // makes new pixbufs, so the source is released right after.
  if (!default_icons_) {
    if (GdkPixbuf* icon = pixbuf_from_rgba(spec_.context.default_window_icon)) {
      default_icons_ = icon_sizes(icon);
      g_object_unref(icon);
    }
  }
  if (default_icons_) {
    window_icons_ = default_icons_;
    gtk_window_set_default_icon_list(window_icons_);
  }
  return build_menu();
}

// Stores the handler before the loop starts, then never returns: finish() ends the process. The
// first activation runs the setup hook and delivers Ready, and later ones deliver Reopen. The
// local shared_ptr keeps the object alive behind the raw pointer given to the signal.
void GtkApp::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  auto self = std::static_pointer_cast<GtkApp>(shared_from_this());
  g_signal_connect(application_, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* app = static_cast<GtkApp*>(data);
                     if (!app->activated_) {
                       // Set before setup runs, so that exit() called from the hook acts at once
                       // instead of being posted.
                       app->activated_ = true;
                       auto handle = app->shared_from_this();
                       if (app->spec_.setup) {
                         Status status;
                         // An exception must not unwind through GLib's C frames, so whatever the
                         // hook throws becomes an error status.
                         try {
                           status = app->spec_.setup(handle);
                         } catch (const std::exception& e) {
                           status = Error{e.what()};
                         } catch (...) {
                           status = Error{"the setup hook failed"};
                         }
                         if (!status.ok()) {
                           std::cerr << "setup failed: " << status.error() << "\n";
                           // finish() does not return, so Ready is never delivered after a failed
                           // setup.
                           app->finish(1);
                         }
                       }
                       RunEvent ready;
                       ready.kind = RunEvent::Kind::Ready;
                       app->deliver(ready);
                       return;
                     }
                     RunEvent reopen;
                     reopen.kind = RunEvent::Kind::Reopen;
                     for (const auto& w : app->windows()) {
                       auto visible = w->is_visible();
                       if (visible.ok() && *visible) reopen.has_visible_windows = true;
                     }
                     app->deliver(reopen);
                   }),
                   this);
  // Held: windows coming and going never end the loop; exits are ours to decide.
  g_application_hold(G_APPLICATION(application_));
  // With no arguments passed, GApplication does not parse the command line and simply activates.
  g_application_run(G_APPLICATION(application_), 0, nullptr);
  // Reached when the loop ends by some way other than finish(); the Exit event and the teardown
  // still happen then.
  finish(exit_code_);
}

// Events that come before run() has stored a handler are dropped. Exceptions are swallowed because
// callers include C callbacks, and because a throwing Exit handler must not stop the teardown in
// finish().
void GtkApp::deliver(const RunEvent& event) {
  if (!on_run_event_) return;
  try {
    on_run_event_(shared_from_this(), event);
  } catch (...) {
  }
}

// A code of none means that the last window closed, and a number means that exit() was called. The
// handler may prevent either while the event is delivered, so the flag is read only afterwards.
// Unprevented, exit(3) ends with 3 and none ends with 0.
void GtkApp::request_exit(std::optional<int> code) {
  if (exiting_) return;
  RunEvent event;
  event.kind = RunEvent::Kind::ExitRequested;
  event.exit_code = code;
  deliver(event);
  if (*event.exit_prevented) return;
  finish(code.value_or(0));
}

void GtkApp::finish(int code) {
  if (!exiting_) {
    // Set before the Exit event and the destroy calls: from here on request_exit() returns at
    // once, build_window() refuses, and window_gone() posts no further request. A nested finish()
    // skips this block and ends with the first code.
    exiting_ = true;
    exit_code_ = code;
    RunEvent event;
    event.kind = RunEvent::Kind::Exit;
    event.exit_code = code;
    deliver(event);
    std::vector<std::shared_ptr<GtkWin>> open;
    {
      std::lock_guard lock(mutex_);
      open = windows_;
    }
    // Goes over a copy with the lock released, because window_gone() takes the same lock and
    // erases from windows_.
    for (const auto& w : open) (void)w->destroy();
  }
  MainThread::mark_ended();
  // The badge's last signal leaves before the process does.
  flush_badge();
  // Emitting only queues a signal, so this blocks until the connection has written it out; _exit
  // would otherwise discard it.
  if (badge_bus_) g_dbus_connection_flush_sync(badge_bus_, nullptr, nullptr);
  // Done by hand, since _exit runs no destructor that could give up the claim.
  if (single_instance_) single_instance_->release();
  end_process(exit_code_);
}

// The registry holds a strong reference, so a window stays alive until window_gone() removes it,
// even if nobody else keeps it.
void GtkApp::register_window(const std::shared_ptr<GtkWin>& window) {
  std::lock_guard lock(mutex_);
  windows_.push_back(window);
}

void GtkApp::window_gone(const GtkWin* window) {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
    last = windows_.empty();
  }
  if (last && !exiting_) {
    // After the destroy handlers have run.
    (void)MainThread::post([self = std::static_pointer_cast<GtkApp>(shared_from_this())] {
      bool still_empty;
      {
        std::lock_guard lock(self->mutex_);
        still_empty = self->windows_.empty();
      }
      if (still_empty) self->request_exit(std::nullopt);
    });
  }
}

// Views are held weakly, so the registry does not prolong their life. Expired entries are cleared
// on each registration.
void GtkApp::register_view(const std::shared_ptr<GtkView>& view) {
  std::lock_guard lock(mutex_);
  std::erase_if(views_, [](const auto& v) { return v.expired(); });
  views_.push_back(view);
}

// Also works for a view already being destroyed: its weak pointer can no longer be locked, so its
// entry goes as an expired one.
void GtkApp::view_gone(const GtkView* view) {
  std::lock_guard lock(mutex_);
  std::erase_if(views_, [&](const auto& v) {
    auto p = v.lock();
    return !p || p.get() == view;
  });
}

std::shared_ptr<GtkView> GtkApp::view_for(WebKitWebView* native) const {
  std::lock_guard lock(mutex_);
  for (const auto& v : views_) {
    if (auto p = v.lock(); p && p->native() == native) return p;
  }
  return nullptr;
}

std::shared_ptr<GtkWin> GtkApp::window_for(GtkWindow* native) const {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_) {
    if (w->native() == native) return w;
  }
  return nullptr;
}

std::shared_ptr<GtkWin> GtkApp::gtk_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_) {
    if (w->label() == label) return w;
  }
  return nullptr;
}

WindowPtr GtkApp::get_window(std::string_view label) const {
  return gtk_window(label);
}

WebViewPtr GtkApp::get_webview(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& v : views_) {
    if (auto p = v.lock(); p && p->label() == label) return p;
  }
  return nullptr;
}

std::vector<WindowPtr> GtkApp::windows() const {
  std::lock_guard lock(mutex_);
  return {windows_.begin(), windows_.end()};
}

// The label checks and the creation run together on the main thread, so two callers asking for the
// same label cannot both pass. Windows and views share one set of names: a child view called
// "panel" rules out a window called "panel".
Result<WindowPtr> GtkApp::build_window(WindowDescription description) {
  return MainThread::call([&]() -> Result<WindowPtr> {
    if (exiting_) return Error{"the application is exiting"};
    if (description.label.empty()) return Error{"a window needs a label"};
    if (gtk_window(description.label) || get_webview(description.label)) {
      return Error{"a window with the label " + description.label + " already exists"};
    }
    auto window = std::make_shared<GtkWin>(std::static_pointer_cast<GtkApp>(shared_from_this()),
                                           std::move(description));
    Status created = window->create();
    if (!created.ok()) return Error{created.error()};
    return WindowPtr(window);
  });
}

// No display is an error, while a display without monitors is an empty value. Where the desktop
// names no primary monitor, as on Wayland, the first one stands in.
Result<std::optional<Monitor>> GtkApp::primary_monitor() const {
  return MainThread::call([]() -> Result<std::optional<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return Error{"no display"};
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(to_monitor(monitor));
  });
}

Result<std::vector<Monitor>> GtkApp::monitors() const {
  return MainThread::call([]() -> Result<std::vector<Monitor>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return Error{"no display"};
    std::vector<Monitor> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      out.push_back(to_monitor(gdk_display_get_monitor(display, i)));
    }
    return out;
  });
}

Status GtkApp::run_on_main_thread(std::function<void()> task) {
  return MainThread::post(std::move(task));
}

bool GtkApp::is_main_thread() const {
  return MainThread::is_current();
}

// Acts directly only on the main thread after the first activation; then it returns only if the
// exit was prevented or is already under way. Otherwise the request is posted, which keeps
// exiting_ on the main thread and lets an exit asked for before run() wait for the loop.
void GtkApp::exit(int code) {
  auto self = std::static_pointer_cast<GtkApp>(shared_from_this());
  if (MainThread::is_current() && activated_) {
    request_exit(code);
    return;
  }
  (void)MainThread::post([self, code] { self->request_exit(code); });
}

Status GtkApp::set_theme(std::optional<Theme> theme) {
  return MainThread::call([&]() -> Status {
    theme_->force(theme);
    return {};
  });
}

// Decoded icons are cached under their full PNG bytes, so switching back to an earlier one decodes
// nothing. The lists stay until the application is destroyed, which is why window_icons_ can point
// at one without owning it.
Status GtkApp::set_app_icon_png(std::span<const uint8_t> png) {
  std::string bytes(png.begin(), png.end());
  return MainThread::call([&]() -> Status {
    GList*& list = icon_lists_[bytes];
    if (!list) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      GError* error = nullptr;
      bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                        bytes.size(), &error);
      // A loader must be closed before it is released, even after a failed write. In that case the
      // error is already set and must not be set twice, so close gets null instead.
      ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
      // The loader owns this pixbuf, so the sizes are made from it before the loader is released.
      GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
      if (pixbuf) list = icon_sizes(pixbuf);
      std::string text = error ? error->message : "not an image";
      g_clear_error(&error);
      g_object_unref(loader);
      if (!list) {
        // The lookup above created the entry, so it is removed again rather than left with a null
        // list.
        icon_lists_.erase(bytes);
        return Error{"could not read the icon: " + text};
      }
    }
    window_icons_ = list;
    gtk_window_set_default_icon_list(list);
    std::vector<std::shared_ptr<GtkWin>> open;
    {
      std::lock_guard lock(mutex_);
      open = windows_;
    }
    for (const auto& w : open) {
      if (w->native()) gtk_window_set_icon_list(w->native(), list);
    }
    return {};
  });
}

// Returns the first icon that is no wider than asked, which is the largest that fits as long as
// the list runs from largest to smallest. With the usual sizes, 100 gives the 64 one and 10 gives
// null.
GdkPixbuf* GtkApp::window_icon(int size) const {
  for (GList* l = window_icons_; l; l = l->next) {
    auto* pixbuf = static_cast<GdkPixbuf*>(l->data);
    if (gdk_pixbuf_get_width(pixbuf) <= size) return pixbuf;
  }
  return nullptr;
}

void GtkApp::set_single_instance(std::unique_ptr<SingleInstance> claim) {
  single_instance_ = std::move(claim);
  if (!single_instance_ || !spec_.single_instance) return;
  // The listener holds the application weakly, so it does not keep it alive; a start that arrives
  // after the application is gone is ignored. The handler runs as a task of the runtime, not
  // inside the listener's callback.
  std::weak_ptr<App> weak = shared_from_this();
  auto handler = *spec_.single_instance;
  single_instance_->start([weak, handler](std::vector<std::string> args, std::string cwd) {
    tasks::Runtime::global().spawn([weak, handler, args = std::move(args), cwd = std::move(cwd)] {
      if (auto app = weak.lock()) handler(app, args, cwd);
    });
  });
}

// The object itself is kept, so finish() calls release on it once more.
void GtkApp::release_single_instance() {
  std::lock_guard lock(mutex_);
  if (single_instance_) single_instance_->release();
}

std::optional<std::string> GtkApp::badge() const {
  std::lock_guard lock(mutex_);
  return badge_;
}

void GtkApp::make_spare_view() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // A new widget comes with a floating reference; sinking it makes it a real one, which
  // spare_view_ owns until take_spare_view() passes it on.
  spare_view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr)));
  g_object_unref(content);
  g_signal_connect(spare_view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED)
                       static_cast<GtkApp*>(data)->spare_loaded_ = true;
                   }),
                   this);
  webkit_web_view_load_uri(spare_view_, "about:blank");
}

WebKitWebView* GtkApp::take_spare_view() {
  WebKitWebView* view = spare_view_;
  if (!view) return nullptr;
  spare_view_ = nullptr;
  // The handler carries a raw pointer to this object, and the view may now outlive it.
  g_signal_handlers_disconnect_by_data(view, this);
  return view;
}

void GtkApp::ask_badge_bus() {
  if (!color_scheme::session_bus_expected()) return;
  // Set before the bus has arrived, so that set_badge() marks changes made in the meantime and the
  // callback below can send them.
  badge_bus_wanted_ = true;
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        // Takes over the heap-allocated weak pointer, so it is freed on each way out of the
        // callback.
        std::unique_ptr<std::weak_ptr<App>> weak(static_cast<std::weak_ptr<App>*>(data));
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        auto app = std::static_pointer_cast<GtkApp>(weak->lock());
        if (!app) {
          if (bus) g_object_unref(bus);
          return;
        }
        {
          std::lock_guard lock(app->mutex_);
          app->badge_bus_ = bus;
          // If no bus could be had, set_badge() from now on only stores the label.
          app->badge_bus_wanted_ = bus != nullptr;
        }
        // Called after the lock is released, because flush_badge() takes it too.
        app->flush_badge();
      },
      new std::weak_ptr<App>(weak_from_this()));
}

// Can be called from other threads: the fields are guarded by the mutex, and GLib allows adding an
// idle source from anywhere. Setting "1", "2" and "3" before the loop gets to the source sends "3"
// alone.
void GtkApp::set_badge(std::optional<std::string> label) {
  std::lock_guard lock(mutex_);
  badge_ = std::move(label);
  if (!badge_bus_wanted_) return;
  badge_changed_ = true;
  if (badge_flush_queued_) return;
  // One signal for all the changes of a turn of the loop: docks show the last state only.
  badge_flush_queued_ = true;
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        if (auto app =
                std::static_pointer_cast<GtkApp>(static_cast<std::weak_ptr<App>*>(data)->lock())) {
          {
            std::lock_guard lock(app->mutex_);
            // Cleared before the flush, so that a change made while the signal is being sent
            // queues a source of its own.
            app->badge_flush_queued_ = false;
          }
          app->flush_badge();
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<App>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<App>*>(data); });
}

void GtkApp::flush_badge() {
  GDBusConnection* bus = nullptr;
  std::optional<std::string> label;
  {
    std::lock_guard lock(mutex_);
    // Without a bus the changed mark stays set, and the callback that brings the bus sends the
    // label then.
    if (!badge_bus_ || !badge_changed_) return;
    badge_changed_ = false;
    // The extra reference and the copied label let the signal go out with the lock released.
    bus = G_DBUS_CONNECTION(g_object_ref(badge_bus_));
    label = badge_;
  }
  emit_badge(bus, label);
  g_object_unref(bus);
}

// Only a label that is a whole number shows a count: "12" shows 12, while "12+", "new", an empty
// label, none, or a number too big for 64 bits hide it.
void GtkApp::emit_badge(GDBusConnection* bus, const std::optional<std::string>& label) const {
  // Docks and launchers read the Unity LauncherEntry signal; best effort. The signal is
  // queued on the connection, which sends it on its own thread.
  int64_t count = 0;
  bool numeric = false;
  if (label && !label->empty()) {
    auto [end, ec] = std::from_chars(label->data(), label->data() + label->size(), count);
    numeric = ec == std::errc() && end == label->data() + label->size();
  }
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // Parsing "12+" leaves 12 in count, so the number is sent only when the whole label was read.
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(numeric ? count : 0));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(numeric));
  std::string app_uri = "application://" + application_id() + ".desktop";
  // An application id usually has dots, which a D-Bus object path does not allow; its hash gives
  // plain digits.
  std::string path =
      "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(application_id().c_str()));
  g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry",
                                "Update", g_variant_new("(sa{sv})", app_uri.c_str(), &props),
                                nullptr);
}

namespace {

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* app = static_cast<GtkApp*>(data);
  WebKitWebView* native = webkit_download_get_web_view(download);
  // The null check matters: a download need not come from a view, and a null pointer could match a
  // registered view that has no native one yet.
  if (auto view = native ? app->view_for(native) : nullptr) view->download_started(download);
}

}  // namespace

// ---- build_app --------------------------------------------------------------------

namespace {

// Holds the strong reference that keeps the application alive between build_app() and the end of
// run().
class GtkRunnable : public RunnableApp {
 public:
  explicit GtkRunnable(std::shared_ptr<GtkApp> app) : app_(std::move(app)) {}
  AppHandle handle() const override { return app_; }
  [[noreturn]] void run(RunEventHandler on_run_event) override {
    app_->run(std::move(on_run_event));
  }

 private:
  std::shared_ptr<GtkApp> app_;
};

}  // namespace

}  // namespace vtl::fw::gtk

namespace vtl::fw {

// The single-instance claim comes before GTK is initialised, so a second start hands over its
// arguments without opening the display. If a later step fails, the local claim is destroyed on
// return.
Result<std::unique_ptr<RunnableApp>> build_app(AppSpec spec) {
  using namespace vtl::fw::gtk;
  MainThread::claim();
  std::unique_ptr<SingleInstance> claim;
  if (spec.single_instance) {
    auto claimed = SingleInstance::claim_or_hand_over(spec.context.config.identifier,
                                                      own_arguments(), working_folder());
    if (!claimed.ok()) return Error{"single instance: " + claimed.error()};
    // A running instance took our arguments: this start ends here.
    if (!*claimed) end_process(0);
    claim = std::move(claimed.value());
  }
  // Unlike gtk_init, this variant reports a missing display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  auto app = std::make_shared<GtkApp>(std::move(spec));
  Status status = app->init();
  if (!status.ok()) return Error{status.error()};
  // Listening for other starts begins only once init() has succeeded, so the handler is not given
  // a half-made application.
  app->set_single_instance(std::move(claim));
  return std::unique_ptr<RunnableApp>(new GtkRunnable(app));
}

}  // namespace vtl::fw
