// A shell window: GtkApplicationWindow → [menubar] + GtkOverlay(web view, child views).
#include <cmath>

#include "backend.h"
#include "main_thread.h"

namespace vtl::fw::gtk {

// GTK calls these C callbacks with the GtkWin as data. create() connects them with a bare pointer
// that holds no reference, so destroyed() has to disconnect them before the window object can go
// away.
struct WindowSignals {
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWin*>(data);
    // Listeners run and the widget may be destroyed inside request_close(), which can drop other
    // references to this window; keep holds the object until the handler has returned.
    auto keep = std::static_pointer_cast<GtkWin>(self->shared_from_this());
    self->request_close();
    return TRUE;  // destroyed by request_close when not prevented
  }

  static void destroy(GtkWidget*, gpointer data) { static_cast<GtkWin*>(data)->destroyed(); }

  // Resized goes out once GTK has laid the window out at its new size, so a listener
  // that asks for the inner size gets the new one; a move that comes with a resize waits
  // for it too.
  static gboolean configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<GtkWin*>(data);
    int scale = self->scale();
    int x = 0, y = 0;
    gtk_window_get_position(self->window_, &x, &y);
    PhysicalPosition position{x * scale, y * scale};
    if (self->last_position_ != position) {
      self->last_position_ = position;
      GtkWidget* widget = GTK_WIDGET(self->window_);
      // The allocation still has the old size when a resize arrives: an event of 800x600 against
      // an allocated 640x480 means a layout is coming, so allocated() sends the move after
      // Resized.
      bool resizing = event->width != gtk_widget_get_allocated_width(widget) ||
                      event->height != gtk_widget_get_allocated_height(widget);
      if (resizing) {
        self->move_pending_ = true;
      } else {
        self->fire_moved();
      }
    }
    // The first layout may come before the window is shown, with nobody told yet.
    if (event->width == gtk_widget_get_allocated_width(GTK_WIDGET(self->window_)) &&
        event->height == gtk_widget_get_allocated_height(GTK_WIDGET(self->window_))) {
      self->fire_resized(false);
    }
    return FALSE;
  }

  static void allocated(GtkWidget*, GdkRectangle*, gpointer data) {
    auto* self = static_cast<GtkWin*>(data);
    if (!self->overlay_) return;
    self->laid_out_ = true;
    self->fire_resized(false);
    // A move put off by configure() goes out after the resize it came with. The flag is cleared
    // first, so a listener that causes another layout does not send it twice.
    if (self->move_pending_) {
      self->move_pending_ = false;
      self->fire_moved();
    }
  }

  // Maximising, full screen and minimising change what a size means to listeners.
  static gboolean state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkWin*>(data);
    // A full-screen window is the page alone: the menu bar row goes while it lasts.
    if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) && self->menubar_holder_) {
      gtk_widget_set_visible(self->menubar_holder_,
                             !(event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN));
    }
    constexpr int kinds = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                          GDK_WINDOW_STATE_ICONIFIED;
    // Forced, since minimising can leave the allocation as it was and the last_size_ check would
    // then swallow the event.
    if (event->changed_mask & kinds) self->fire_resized(true);
    return FALSE;
  }

  static gboolean focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::Focused;
    e.focused = event->in != 0;
    auto* self = static_cast<GtkWin*>(data);
    if (e.focused && self->window_) gtk_window_set_urgency_hint(self->window_, FALSE);
    self->fire(e);
    return FALSE;
  }

  static void scale_changed(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkWin*>(data);
    WindowEvent e;
    e.kind = WindowEvent::Kind::ScaleFactorChanged;
    e.scale_factor = self->scale();
    self->fire(e);
  }

  // Child views sit at the logical rectangle they were given, relative to the page.
  static gboolean child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation,
                                 gpointer data) {
    // GtkOverlay asks this for its overlay children at layout. TRUE takes the rectangle as filled
    // in; FALSE, for a widget not in children_ or without a child_rect, falls back to GTK's
    // placement by alignment. Both sides are logical pixels, so no scale is applied.
    auto* self = static_cast<GtkWin*>(data);
    for (const auto& child : self->children_) {
      if (child->widget() == widget && child->child_rect) {
        *allocation = *child->child_rect;
        return TRUE;
      }
    }
    return FALSE;
  }
};

// Gives back one reference on related, so whoever fills in the config has to hand it a reference
// of its own, and related must be set.
GtkOpenerConfig::~GtkOpenerConfig() {
  g_object_unref(related);
}

GtkWin::GtkWin(std::shared_ptr<GtkApp> app, WindowDescription description)
    : app_(std::move(app)), description_(std::move(description)) {}

GtkWin::~GtkWin() {
  if (background_style_) g_object_unref(background_style_);
}

void GtkWin::show_background(const Rgba& c) {
  // The provider is made once and added to the window's style; later calls load new CSS into it,
  // which replaces the old rule.
  if (!background_style_) {
    background_style_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                   GTK_STYLE_PROVIDER(background_style_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  std::string css = "window { background-color: rgba(" + std::to_string(c.r) + "," +
                    std::to_string(c.g) + "," + std::to_string(c.b) + "," +
                    std::to_string(c.a / 255.0) + "); }";
  gtk_css_provider_load_from_data(background_style_, css.c_str(), -1, nullptr);
  if (view_) view_->set_background(c);
}

void GtkWin::theme_shown(bool dark) {
  if (!window_ || !description_.background_by_theme) return;
  show_background(dark ? description_.background_by_theme->dark
                       : description_.background_by_theme->light);
}

AppHandle GtkWin::app() const {
  return app_.lock();
}

// At least 1, also once the window is gone, because set_position() and set_size() divide by it.
int GtkWin::scale() const {
  return window_ ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))) : 1;
}

// Builds from the outside in: window, box, menu bar, overlay, web view. Signals, size and
// registration follow, and showing and loading come last. The object must already be owned by a
// shared_ptr, since the view is given one.
Status GtkWin::create() {
  auto app = app_.lock();
  if (!app) return Error{"the application is gone"};
  auto self = std::static_pointer_cast<GtkWin>(shared_from_this());

  window_ = GTK_WINDOW(gtk_application_window_new(app->application()));
  // GtkApplicationWindow could otherwise show a menu bar of its own; the one packed into box_
  // below is used instead, so its height can be measured and its row hidden.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), FALSE);
  gtk_window_set_title(window_, description_.title.c_str());

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  if (GMenuModel* model = app->menu_model()) {
    GtkWidget* holder = nullptr;
    menubar_ = make_menu_bar(model, &holder);
    gtk_box_pack_start(GTK_BOX(box_), holder, FALSE, FALSE, 0);
    menubar_holder_ = holder;
  }
  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  gtk_box_pack_start(GTK_BOX(box_), GTK_WIDGET(overlay_), TRUE, TRUE, 0);
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(WindowSignals::child_position), this);

  // Set on the overlay rather than the window, so the minimum is for the page and the menu bar's
  // height comes on top of it.
  if (description_.min_inner_size) {
    gtk_widget_set_size_request(GTK_WIDGET(overlay_),
                                static_cast<int>(std::lround(description_.min_inner_size->width)),
                                static_cast<int>(std::lround(description_.min_inner_size->height)));
  }
  // GTK 3 has one theme for the whole application (WebKit follows it).
  if (description_.theme) (void)app->set_theme(description_.theme);
  std::optional<Rgba> background = description_.background_color;
  if (const auto& themed = description_.background_by_theme) {
    background = app->theme_dark() ? themed->dark : themed->light;
  }
  if (background) show_background(*background);

  GtkView::Options options;
  options.label = description_.label;
  options.url = description_.url;
  options.main_frame_init_scripts = description_.main_frame_init_scripts;
  options.handlers = description_.handlers;
  options.file_drop_enabled = description_.file_drop_enabled;
  options.background = background;
  options.opener = description_.opener;
  view_ = std::make_shared<GtkView>(app, self, std::move(options));
  view_->create();
  if (!view_->native()) {
    gtk_widget_destroy(GTK_WIDGET(window_));
    return Error{"could not make the web view"};
  }
  gtk_container_add(GTK_CONTAINER(overlay_), view_->widget());

  g_signal_connect(window_, "delete-event", G_CALLBACK(WindowSignals::delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(WindowSignals::destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(WindowSignals::configure), this);
  g_signal_connect_after(window_, "size-allocate", G_CALLBACK(WindowSignals::allocated), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(WindowSignals::state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(WindowSignals::focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(WindowSignals::focus), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(WindowSignals::scale_changed), this);

  // Shown first: a hidden menu bar asks for no height, and the page would lose it.
  gtk_widget_show_all(box_);
  int menubar_height = 0;
  if (menubar_) gtk_widget_get_preferred_height(menubar_, nullptr, &menubar_height);
  // The default size covers the menu bar too: 800x600 asked for with a bar 25 high makes the
  // window 800x625 and leaves the page its 600.
  gtk_window_set_default_size(
      window_, static_cast<int>(std::lround(description_.inner_size.width)),
      static_cast<int>(std::lround(description_.inner_size.height)) + menubar_height);
  if (description_.position) {
    gtk_window_move(window_, static_cast<int>(std::lround(description_.position->x)),
                    static_cast<int>(std::lround(description_.position->y)));
  }
  app->register_window(self);

  // A window for window.open is shown once WebKit says the page is ready for it.
  if (view_->is_popup()) {
    // defer_show_ keeps the wish to be seen until ready_to_show() acts on it; show(), focus() and
    // hide() change it in the meantime.
    defer_show_ = description_.visible;
    waiting_for_ready_ = true;
  } else if (description_.visible) {
    if (description_.focused) {
      gtk_window_present(window_);
    } else {
      gtk_window_set_focus_on_map(window_, FALSE);
      gtk_widget_show(GTK_WIDGET(window_));
    }
  }
  view_->start();
  return {};
}

// Size and place are applied before presenting, so the popup does not appear first and jump
// afterwards. A size counts when both sides are above 0; a place of (0, 0) is taken as none given.
void GtkWin::ready_to_show(WebKitWindowProperties* properties) {
  if (!window_) return;
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(properties, &geometry);
  if (geometry.width > 0 && geometry.height > 0) apply_inner_size(geometry.width, geometry.height);
  if (geometry.x != 0 || geometry.y != 0) gtk_window_move(window_, geometry.x, geometry.y);
  if (defer_show_) {
    defer_show_ = false;
    gtk_window_present(window_);
  }
  waiting_for_ready_ = false;
}

// Takes the page's size in logical pixels and adds a visible menu bar, as the GTK size includes
// it: 800x600 with a bar 25 high resizes to 800x625. The floor of 1 is there because
// gtk_window_resize() rejects sizes of 0 or less.
void GtkWin::apply_inner_size(double width, double height) {
  int w = static_cast<int>(std::lround(width));
  int h = static_cast<int>(std::lround(height));
  int menubar = 0;
  if (menubar_shown()) {
    menubar = gtk_widget_get_realized(menubar_) ? gtk_widget_get_allocated_height(menubar_) : 0;
    // Before its first layout a GTK widget has an allocated height of 1, which is no real height,
    // so the preferred one is used.
    if (menubar <= 1) gtk_widget_get_preferred_height(menubar_, nullptr, &menubar);
  }
  gtk_window_resize(window_, std::max(1, w), std::max(1, h + menubar));
}

// Asks the holder, since that is the widget state() hides for full screen. True also means
// menubar_ may be measured, as create() sets both together.
bool GtkWin::menubar_shown() const {
  return menubar_holder_ && gtk_widget_get_visible(menubar_holder_);
}

// Callers make sure overlay_ is there: fire_resized() tests it and inner_size() runs under
// on_window(). At scale 2 an 800x600 allocation gives 1600x1200; negatives are cut to 0 before the
// unsigned cast.
PhysicalSize GtkWin::allocated_inner_size() const {
  int s = scale();
  int width = gtk_widget_get_allocated_width(GTK_WIDGET(overlay_));
  int height = gtk_widget_get_allocated_height(GTK_WIDGET(overlay_));
  return PhysicalSize{static_cast<uint32_t>(std::max(0, width) * s),
                      static_cast<uint32_t>(std::max(0, height) * s)};
}

void GtkWin::fire_resized(bool always) {
  // While the window is unmapped or not laid out nothing is sent and last_size_ stays as it was,
  // so the size still counts as new later.
  if (!overlay_ || !laid_out_ || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return;
  PhysicalSize size = allocated_inner_size();
  if (!always && last_size_ == size) return;
  // Stored before firing, so a listener that brings this method up again is compared with the new
  // size.
  last_size_ = size;
  WindowEvent e;
  e.kind = WindowEvent::Kind::Resized;
  e.size = size;
  fire(e);
}

void GtkWin::fire_moved() {
  if (!last_position_) return;
  WindowEvent e;
  e.kind = WindowEvent::Kind::Moved;
  e.position = *last_position_;
  fire(e);
}

// Window listeners run first, in the order they were added, then the application's
// on_window_event. An exception from one is dropped: it would otherwise skip the rest and unwind
// through GTK's C code.
void GtkWin::fire(const WindowEvent& event) {
  std::vector<std::shared_ptr<WindowEventListener>> listeners;
  {
    // The list is copied so that listeners run without the lock; one may then call on_event()
    // without a deadlock, and the listener it adds hears from the next event on.
    std::lock_guard lock(listeners_mutex_);
    listeners = listeners_;
  }
  auto self = std::static_pointer_cast<Window>(shared_from_this());
  for (const auto& listener : listeners) {
    try {
      (*listener)(self, event);
    } catch (...) {
    }
  }
  if (auto app = app_.lock(); app && app->spec().on_window_event) {
    try {
      app->spec().on_window_event(self, event);
    } catch (...) {
    }
  }
}

// True means a listener prevented the close and the window stays; false means it is gone, whether
// destroyed now or before.
bool GtkWin::request_close() {
  if (!window_) return false;
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  fire(event);
  if (*event.close_prevented) return true;
  // Checked again because a listener may have destroyed the window itself. The destroy signal runs
  // destroyed() before this call returns.
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  return false;
}

void GtkWin::destroyed() {
  // Holds the object to the end of this method, past the listeners and window_gone(), either of
  // which may let go of it.
  auto keep = std::static_pointer_cast<GtkWin>(shared_from_this());
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(overlay_, this);
  // GTK destroys the views after this handler, when this window may already be gone:
  // they let go of their widgets now.
  auto children = children_;
  for (const auto& child : children) child->forget_native();
  if (view_) view_->forget_native();
  // Cleared before the Destroyed event, so a listener that calls back into this window gets an
  // error from on_window() rather than a dead widget.
  window_ = nullptr;
  overlay_ = nullptr;
  menubar_ = nullptr;
  menubar_holder_ = nullptr;
  box_ = nullptr;
  WindowEvent event;
  event.kind = WindowEvent::Kind::Destroyed;
  fire(event);
  if (auto app = app_.lock()) app->window_gone(this);
}

void GtkWin::remove_child(const GtkView* view) {
  std::erase_if(children_, [&](const auto& c) { return c.get() == view; });
}

// Runs fn on the main thread and hands back its result. window_ is tested there, since the window
// can be destroyed between the request and its turn. The captured self keeps the object alive
// meanwhile, so callers' lambdas can capture a bare this. fn has to return a type that an Error
// converts to.
template <class F>
auto GtkWin::on_window(F fn) const {
  auto self = std::static_pointer_cast<const GtkWin>(shared_from_this());
  return MainThread::call([self, fn = std::move(fn)]() mutable -> decltype(fn(self->window_)) {
    if (!self->window_) return Error{"the window " + self->label() + " is gone"};
    return fn(self->window_);
  });
}

std::vector<WebViewPtr> GtkWin::webviews() const {
  return MainThread::call([&]() -> Result<std::vector<WebViewPtr>> {
           std::vector<WebViewPtr> out;
           if (view_) out.push_back(view_);
           out.insert(out.end(), children_.begin(), children_.end());
           return out;
         })
      .value_or(std::vector<WebViewPtr>());
}

Result<WebViewPtr> GtkWin::add_child_webview(ChildWebViewDescription description) {
  auto self = std::static_pointer_cast<GtkWin>(shared_from_this());
  return MainThread::call([&]() -> Result<WebViewPtr> {
    auto app = app_.lock();
    if (!window_ || !app) return Error{"the window " + label() + " is gone"};
    if (description.label.empty()) return Error{"a web view needs a label"};
    if (app->get_webview(description.label) || app->gtk_window(description.label)) {
      return Error{"a web view with the label " + description.label + " already exists"};
    }
    GtkView::Options options;
    options.label = description.label;
    options.url = description.url;
    options.main_frame_init_scripts = description.main_frame_init_scripts;
    options.handlers = description.handlers;
    options.file_drop_enabled = description.file_drop_enabled;
    options.child = true;
    options.transparent = description.transparent;
    auto view = std::make_shared<GtkView>(app, self, std::move(options));
    view->create();
    if (!view->native()) return Error{"could not make the web view"};
    view->child_rect =
        GdkRectangle{static_cast<int>(std::lround(description.position.x)),
                     static_cast<int>(std::lround(description.position.y)),
                     std::max(1, static_cast<int>(std::lround(description.size.width))),
                     std::max(1, static_cast<int>(std::lround(description.size.height)))};
    // The view joins children_ with its rectangle set before the overlay gets its widget, because
    // child_position() looks both up to place it.
    children_.push_back(view);
    gtk_overlay_add_overlay(overlay_, view->widget());
    gtk_widget_show(view->widget());
    view->start();
    return WebViewPtr(view);
  });
}

Status GtkWin::show() {
  return on_window([this](GtkWindow* w) -> Status {
    if (waiting_for_ready_) {
      defer_show_ = true;
      return {};
    }
    gtk_widget_show(GTK_WIDGET(w));
    return {};
  });
}

Status GtkWin::hide() {
  return on_window([this](GtkWindow* w) -> Status {
    // Cancels a pending show as well, or ready_to_show() would bring the window up after it was
    // hidden.
    defer_show_ = false;
    gtk_widget_hide(GTK_WIDGET(w));
    return {};
  });
}

Status GtkWin::focus() {
  return on_window([this](GtkWindow* w) -> Status {
    if (waiting_for_ready_) {
      defer_show_ = true;
      return {};
    }
    gtk_window_present(w);
    return {};
  });
}

Status GtkWin::unminimize() {
  return on_window([](GtkWindow* w) -> Status {
    gtk_window_deiconify(w);
    return {};
  });
}

Status GtkWin::minimize() {
  return on_window([](GtkWindow* w) -> Status {
    gtk_window_iconify(w);
    return {};
  });
}

Status GtkWin::maximize() {
  return on_window([](GtkWindow* w) -> Status {
    gtk_window_maximize(w);
    return {};
  });
}

Status GtkWin::unmaximize() {
  return on_window([](GtkWindow* w) -> Status {
    gtk_window_unmaximize(w);
    return {};
  });
}

Status GtkWin::set_fullscreen(bool on) {
  return on_window([on](GtkWindow* w) -> Status {
    if (on) {
      gtk_window_fullscreen(w);
    } else {
      gtk_window_unfullscreen(w);
    }
    return {};
  });
}

namespace {
// False before the window is realized, when there is no GdkWindow to ask.
bool has_state(GtkWindow* w, GdkWindowState state) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  return gdk && (gdk_window_get_state(gdk) & state) != 0;
}
}  // namespace

Result<bool> GtkWin::is_visible() const {
  return on_window(
      [](GtkWindow* w) -> Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(w)) != 0; });
}

Result<bool> GtkWin::is_focused() const {
  return on_window(
      [](GtkWindow* w) -> Result<bool> { return gtk_window_has_toplevel_focus(w) != 0; });
}

// From GDK's state, as the other states: GtkWindow's own flag follows only after the
// state event's listeners have run, so they would read the state before the change.
Result<bool> GtkWin::is_maximized() const {
  return on_window(
      [](GtkWindow* w) -> Result<bool> { return has_state(w, GDK_WINDOW_STATE_MAXIMIZED); });
}

Result<bool> GtkWin::is_minimized() const {
  return on_window(
      [](GtkWindow* w) -> Result<bool> { return has_state(w, GDK_WINDOW_STATE_ICONIFIED); });
}

Result<bool> GtkWin::is_fullscreen() const {
  return on_window(
      [](GtkWindow* w) -> Result<bool> { return has_state(w, GDK_WINDOW_STATE_FULLSCREEN); });
}

Result<double> GtkWin::scale_factor() const {
  return on_window([this](GtkWindow*) -> Result<double> { return double(scale()); });
}

Result<PhysicalPosition> GtkWin::outer_position() const {
  return on_window([this](GtkWindow* w) -> Result<PhysicalPosition> {
    // On screen, the place of the last configure event: the window manager moves the
    // frame on its own while it (un)minimises or maximises, without telling the window,
    // and a query then reads a place the window never stays at.
    if (last_position_ && gtk_widget_get_mapped(GTK_WIDGET(w))) return *last_position_;
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    int s = scale();
    return PhysicalPosition{x * s, y * s};
  });
}

Result<PhysicalSize> GtkWin::inner_size() const {
  return on_window([this](GtkWindow* w) -> Result<PhysicalSize> {
    int s = scale();
    int width = 0, height = 0;
    if (laid_out_) return allocated_inner_size();
    // Not laid out yet: the size asked for.
    gtk_window_get_size(w, &width, &height);
    // The GTK size includes the menu bar that create() or apply_inner_size() added, so it comes
    // off again: 625 less a bar of 25 gives 600.
    int menubar = 0;
    if (menubar_shown()) gtk_widget_get_preferred_height(menubar_, nullptr, &menubar);
    height -= menubar;
    return PhysicalSize{static_cast<uint32_t>(std::max(0, width) * s),
                        static_cast<uint32_t>(std::max(0, height) * s)};
  });
}

Status GtkWin::set_position(PhysicalPosition position) {
  return on_window([this, position](GtkWindow* w) -> Status {
    int s = scale();
    // Whole-number division: 101 at scale 2 goes to logical 50, which is physical 100.
    gtk_window_move(w, position.x / s, position.y / s);
    return {};
  });
}

Status GtkWin::set_size(PhysicalSize size) {
  return on_window([this, size](GtkWindow*) -> Status {
    // A double keeps the fraction for apply_inner_size() to round: 801 at scale 2 is 400.5 and
    // becomes 401.
    double s = scale();
    apply_inner_size(size.width / s, size.height / s);
    return {};
  });
}

Status GtkWin::set_title(const std::string& title) {
  return on_window([title](GtkWindow* w) -> Status {
    gtk_window_set_title(w, title.c_str());
    return {};
  });
}

Result<std::string> GtkWin::title() const {
  return on_window([](GtkWindow* w) -> Result<std::string> {
    const char* t = gtk_window_get_title(w);
    return std::string(t ? t : "");
  });
}

// Asks the listeners first, as the window manager's close button does. The status is fine even
// when one of them prevents the close.
Status GtkWin::close() {
  return on_window([this](GtkWindow*) -> Status {
    request_close();
    return {};
  });
}

// No CloseRequested goes out and no listener can prevent this; destroyed() still sends Destroyed.
Status GtkWin::destroy() {
  return on_window([](GtkWindow* w) -> Status {
    gtk_widget_destroy(GTK_WIDGET(w));
    return {};
  });
}

void GtkWin::on_event(WindowEventListener listener) {
  if (!listener) return;
  std::lock_guard lock(listeners_mutex_);
  // Shared pointers let fire() copy the list without copying the functions, so state a listener
  // keeps in itself lasts from event to event.
  listeners_.push_back(std::make_shared<WindowEventListener>(std::move(listener)));
}

// The badge is set on the application, so this needs no window and works after it is gone.
Status GtkWin::set_badge_label(std::optional<std::string> label) {
  auto app = app_.lock();
  if (!app) return Error{"the application is gone"};
  return MainThread::call([&]() -> Status {
    app->set_badge(label);
    return {};
  });
}

Status GtkWin::request_user_attention_informational() {
  return on_window([](GtkWindow* w) -> Status {
    // Cleared by GTK when the window gets the focus.
    gtk_window_set_urgency_hint(w, TRUE);
    return {};
  });
}

}  // namespace vtl::fw::gtk
