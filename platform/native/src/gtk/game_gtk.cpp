/*
 * Backs view, window and keyboard operations with GTK and WebKitGTK. View functions first pass the
 * opaque handle through a type check and answer a mismatch with an error, a null or an empty
 * result. Snapshots finish asynchronously: the caller's callback travels through WebKit as
 * heap-allocated user data and is freed after it has run. Key monitoring is wired up by the first
 * monitor added, which connects the existing windows and hooks the "map" signal for later ones;
 * both routes lead to one handler. The monitor list and the cursor hook are shared by the whole
 * process and have no lock.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>
#include <vector>

#include "vtl/native/game.h"

namespace vtl::native {

namespace {

WebKitWebView* web_view(fw::NativeWebView view) {
  // The type check reads the object itself, so a handle that is not null must point to a live
  // instance.
  if (!view.handle || !WEBKIT_IS_WEB_VIEW(view.handle)) return nullptr;
  return WEBKIT_WEB_VIEW(view.handle);
}

// ---- Snapshot --------------------------------------------------------------------

void snapshot_ready(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the callback allocated in `snapshot_visible_jpeg`, so it is freed on every path out
  // of here.
  std::unique_ptr<SnapshotDone> done(static_cast<SnapshotDone*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // A failed snapshot leaves `surface` null. The error's details are dropped and the caller just
  // gets no image.
  if (error) g_error_free(error);
  std::optional<std::vector<uint8_t>> jpeg;
  if (surface) {
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    GdkPixbuf* pixbuf = width > 0 && height > 0
                            ? gdk_pixbuf_get_from_surface(surface, 0, 0, width, height)
                            : nullptr;
    if (pixbuf) {
      gchar* buffer = nullptr;
      gsize size = 0;
      if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "85",
                                    nullptr) &&
          buffer && size > 0) {
        // The bytes are copied into the vector, since the encoder's buffer is released with
        // `g_free` just below.
        jpeg.emplace(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + size);
      }
      g_free(buffer);
      g_object_unref(pixbuf);
    }
    cairo_surface_destroy(surface);
  }
  (*done)(std::move(jpeg));
}

// ---- Keys --------------------------------------------------------------------------

constexpr uint16_t kEscapeKeyCode = 53;
// Shared by every key but Escape, so monitors cannot tell those keys apart.
constexpr uint16_t kOtherKeyCode = 0xFFFF;
// Separate bits that add up: Shift with Control gives 0x20000 | 0x40000 = 0x60000.
constexpr uint64_t kShift = 0x20000, kControl = 0x40000, kOption = 0x80000, kCommand = 0x100000;
constexpr const char* kMonitoredMark = "vtl-key-down-monitored";

std::vector<KeyDownMonitor>& key_monitors() {
  static std::vector<KeyDownMonitor> monitors;  // main thread only
  return monitors;
}

gboolean key_pressed(GtkWidget* widget, GdkEventKey* event, gpointer) {
  KeyDown key;
  key.key_code = event->keyval == GDK_KEY_Escape ? kEscapeKeyCode : kOtherKeyCode;
  // Super usually arrives as a real modifier (Mod4); the keymap names it.
  GdkModifierType state = static_cast<GdkModifierType>(event->state);
  if (event->window) {
    gdk_keymap_add_virtual_modifiers(
        gdk_keymap_get_for_display(gdk_window_get_display(event->window)), &state);
  }
  if (state & GDK_SHIFT_MASK) key.modifier_flags |= kShift;
  if (state & GDK_CONTROL_MASK) key.modifier_flags |= kControl;
  if (state & GDK_MOD1_MASK) key.modifier_flags |= kOption;
  // Super and Meta both count as Command, so either one sets the flag.
  if (state & (GDK_SUPER_MASK | GDK_META_MASK)) key.modifier_flags |= kCommand;
  // The same pointer that `native_window_of` returns for a view in this window, so the two can be
  // compared.
  key.window = widget;
  // A copy: a monitor may add another.
  std::vector<KeyDownMonitor> monitors = key_monitors();
  for (const KeyDownMonitor& monitor : monitors) {
    // A monitor that returns false consumes the key: later monitors are not asked, and TRUE stops
    // the signal before the window's own handler.
    if (!monitor(key)) return TRUE;
  }
  return FALSE;
}

// Connected before the window's own handler, which hands keys to the focused web view.
void monitor_window(GtkWidget* widget) {
  // The mark keeps a window from being connected twice. Windows can be mapped repeatedly, and a
  // second connection would run every monitor again for the same key.
  if (!GTK_IS_WINDOW(widget) || g_object_get_data(G_OBJECT(widget), kMonitoredMark)) return;
  g_object_set_data(G_OBJECT(widget), kMonitoredMark, GINT_TO_POINTER(1));
  g_signal_connect(widget, "key-press-event", G_CALLBACK(key_pressed), nullptr);
}

// Every window that is mapped later gets the handler too.
gboolean window_mapped(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  // The hook fires for every widget that is mapped; the first value is the emitting widget, and
  // only windows are of interest.
  if (count > 0 && G_VALUE_HOLDS_OBJECT(&values[0])) {
    GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (GTK_IS_WINDOW(object)) monitor_window(GTK_WIDGET(object));
  }
  return TRUE;  // keep the hook
}

// ---- Cursor ------------------------------------------------------------------------

// GTK never hides the cursor while the user types; the hook only exists to be replaced.
void platform_cursor_hiding(bool) {}

// Returns a reference so that `replace_cursor_hiding` can assign through it.
CursorHiding& current_cursor_hiding() {
  static CursorHiding hook = platform_cursor_hiding;
  return hook;
}

}  // namespace

Status set_view_alpha(fw::NativeWebView view, double alpha) {
  WebKitWebView* v = web_view(view);
  if (!v) return Error{"not a web view"};
  // A clear view is taken off the screen (its window unmapped), so the window system
  // has what lies beneath drawn again; a mapped view at opacity 0 can leave the window's
  // background there instead.
  GtkWidget* widget = GTK_WIDGET(v);
  gtk_widget_set_child_visible(widget, alpha > 0);
  // Alpha 0.4 shows the view at opacity 0.4. Alpha 0 hides it and sets its opacity to 1.0, so
  // hiding rests on child visibility alone.
  gtk_widget_set_opacity(widget, alpha > 0 ? alpha : 1.0);
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_widget_queue_draw(parent);
  return {};
}

NativePreferences view_preferences(fw::NativeWebView view) {
  WebKitWebView* v = web_view(view);
  // The settings object is borrowed from the view, not referenced here. A null handle is accepted
  // and ignored by `set_preference_feature`.
  return NativePreferences{v ? webkit_web_view_get_settings(v) : nullptr};
}

std::vector<PreferenceFeature> preference_features() {
  std::vector<PreferenceFeature> out;
  // One list for the process: it keeps every feature it names alive.
  static WebKitFeatureList* const list = webkit_settings_get_all_features();
  if (!list) return out;
  gsize count = webkit_feature_list_get_length(list);
  for (gsize i = 0; i < count; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(list, i);
    const char* id = feature ? webkit_feature_get_identifier(feature) : nullptr;
    if (!id) continue;
    // An identifier "Foo" is listed as "FooEnabled". The handle points into the static list and
    // must not be released by the caller.
    out.push_back(PreferenceFeature{std::string(id) + "Enabled", feature});
  }
  return out;
}

void set_preference_feature(NativePreferences preferences, const PreferenceFeature& feature,
                            bool enabled) {
  if (!preferences.handle || !WEBKIT_IS_SETTINGS(preferences.handle) || !feature.handle) return;
  // Acts on the settings object, so every view that shares it is affected.
  webkit_settings_set_feature_enabled(WEBKIT_SETTINGS(preferences.handle),
                                      static_cast<WebKitFeature*>(feature.handle), enabled);
}

void snapshot_visible_jpeg(fw::NativeWebView view, SnapshotDone done) {
  WebKitWebView* v = web_view(view);
  // Here the callback runs before this function returns; with a valid view it runs later, from the
  // main loop.
  if (!v) {
    done(std::nullopt);
    return;
  }
  webkit_web_view_get_snapshot(v, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, snapshot_ready, new SnapshotDone(std::move(done)));
}

void* native_window_of(fw::NativeWebView view) {
  WebKitWebView* v = web_view(view);
  if (!v) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
  // For a view that is not inside a window, the toplevel is merely its outermost ancestor, hence
  // the check.
  return top && GTK_IS_WINDOW(top) ? top : nullptr;
}

void add_key_down_monitor(KeyDownMonitor monitor) {
  static bool hooked = false;
  key_monitors().push_back(std::move(monitor));
  // Later monitors only need to be in the list, because the handler reads it at each key press.
  // Nothing removes them again.
  if (hooked) return;
  hooked = true;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) monitor_window(GTK_WIDGET(it->data));
  // Frees only the list; the windows are not owned by it.
  g_list_free(windows);
  guint map = g_signal_lookup("map", GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(map, 0, window_mapped, nullptr, nullptr);
}

CursorHiding cursor_hiding() {
  // Returns a copy, so a caller can save the current hook and restore it later.
  return current_cursor_hiding();
}

void replace_cursor_hiding(CursorHiding replacement) {
  current_cursor_hiding() = replacement;
}

std::vector<void*> key_window_focus_chain() {
  std::vector<void*> chain;
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* key = nullptr;
  for (GList* it = windows; it; it = it->next) {
    if (gtk_window_is_active(GTK_WINDOW(it->data))) key = GTK_WINDOW(it->data);
  }
  g_list_free(windows);
  // With no active window in this process the chain is empty.
  if (!key) return chain;
  // Runs from the focused widget outwards through its parents, for example entry, box, window. An
  // active window without a focused widget also gives an empty chain.
  for (GtkWidget* w = gtk_window_get_focus(key); w; w = gtk_widget_get_parent(w)) {
    chain.push_back(w);
  }
  return chain;
}

}  // namespace vtl::native
