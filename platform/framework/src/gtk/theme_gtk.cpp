// The application-wide theme. GTK and WebKitGTK each decide light or dark on their own:
// GTK from gtk-application-prefer-dark-theme and the theme's name (GTK_THEME, which
// overrides the settings, else gtk-theme-name); WebKit's prefers-color-scheme from
// prefer-dark, else a GTK_THEME ending in ":dark", "-dark" or "-Dark", else such a
// gtk-theme-name (probed on 2.50). Neither reads the desktop's colour scheme. So the
// theme reads it (the settings portal when one runs, else GSettings), follows its
// changes, and sets all three so that both show one choice: forced, the desktop's, or,
// when the desktop states none, GTK's own.
#include <string>

#include "backend.h"
#include "vtl/color_scheme.h"

namespace vtl::fw::gtk {

namespace cs = vtl::color_scheme;

namespace {

constexpr char kPreferDark[] = "gtk-application-prefer-dark-theme";
constexpr char kThemeName[] = "gtk-theme-name";

std::string setting_text(const char* name) {
  gchar* value = nullptr;
  g_object_get(gtk_settings_get_default(), name, &value, nullptr);
  std::string text = value ? value : "";
  g_free(value);
  return text;
}

// The light member of a theme's family: "Adwaita:dark" and "Arc-Dark" give "Adwaita"
// and "Arc".
std::string light_theme(std::string name) {
  if (size_t colon = name.rfind(':'); colon != std::string::npos) name.resize(colon);
  for (std::string_view suffix : {"-dark", "-Dark"}) {
    if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  }
  return name;
}

}  // namespace

AppTheme::AppTheme(std::function<void(bool dark)> shown) : shown_(std::move(shown)) {}

AppTheme::~AppTheme() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_signal_handlers_disconnect_by_data(settings, this);
  }
  if (interface_) {
    g_signal_handlers_disconnect_by_data(interface_, this);
    g_object_unref(interface_);
  }
  if (bus_) {
    if (portal_signal_) g_dbus_connection_signal_unsubscribe(bus_, portal_signal_);
    g_object_unref(bus_);
  }
}

void AppTheme::start(bool session_bus) {
  if (const char* theme = g_getenv("GTK_THEME"); theme && *theme) gtk_theme_ = theme;
  interface_ = cs::interface_settings();
  if (interface_) {
    desktop_ = cs::from_gsettings(interface_);
    g_signal_connect(interface_, "changed::color-scheme",
                     G_CALLBACK(+[](GSettings* settings, const char*, gpointer data) {
                       auto* theme = static_cast<AppTheme*>(data);
                       if (theme->portal_answered_) return;
                       theme->desktop_ = cs::from_gsettings(settings);
                       theme->apply();
                     }),
                     this);
  }
  // What the session changes (XSettings) is held to the choice, or shown.
  auto changed = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
    auto* theme = static_cast<AppTheme*>(data);
    if (!theme->applying_) theme->apply();
  });
  g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                   changed, this);
  g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name", changed, this);
  apply();
  // The portal is asked without waiting for it; a running one answers before the
  // engine has given the first page.
  if (session_bus) {
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_,
              +[](GObject*, GAsyncResult* result, gpointer data) {
                GDBusConnection* bus = g_bus_get_finish(result, nullptr);
                if (bus) static_cast<AppTheme*>(data)->ask_portal(bus);
              },
              this);
  }
}

void AppTheme::ask_portal(GDBusConnection* bus) {
  bus_ = bus;
  // Subscribed first, so that no change falls between the answer and the subscription.
  portal_signal_ = g_dbus_connection_signal_subscribe(
      bus_, cs::kPortalName, cs::kPortalInterface, "SettingChanged", cs::kPortalPath,
      cs::kPortalNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, const char*, const char*,
          GVariant* parameters, gpointer data) {
        auto* theme = static_cast<AppTheme*>(data);
        if (!theme->portal_answered_ ||
            !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
          return;
        }
        const char* key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(parameters, "(&s&sv)", nullptr, &key, &value);
        std::optional<cs::Preference> preference;
        if (g_strcmp0(key, cs::kPortalKey) == 0) preference = cs::from_portal_value(value);
        g_variant_unref(value);
        if (!preference) return;
        theme->desktop_ = *preference;
        theme->apply();
      },
      this, nullptr);
  // Never started for this: a desktop without a running portal has GSettings' answer.
  g_dbus_connection_call(
      bus_, cs::kPortalName, cs::kPortalPath, cs::kPortalInterface, "Read",
      g_variant_new("(ss)", cs::kPortalNamespace, cs::kPortalKey), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        GVariant* reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) return;  // also when cancelled: the theme is gone then
        GVariant* value = g_variant_get_child_value(reply, 0);
        std::optional<cs::Preference> preference = cs::from_portal_value(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        if (!preference) return;
        auto* theme = static_cast<AppTheme*>(data);
        theme->portal_answered_ = true;
        theme->desktop_ = *preference;
        theme->apply();
      },
      this);
}

void AppTheme::force(std::optional<Theme> theme) {
  forced_ = theme;
  apply();
}

void AppTheme::apply() {
  applying_ = true;
  GtkSettings* settings = gtk_settings_get_default();
  // None: GTK's own choice, left as the session has it.
  std::optional<bool> dark;
  if (forced_) {
    dark = *forced_ == Theme::Dark;
  } else if (!(gtk_theme_ && cs::theme_is_dark(*gtk_theme_))) {
    // A dark GTK_THEME names this process's look outright; otherwise the desktop's.
    if (desktop_ == cs::Preference::Dark) dark = true;
    if (desktop_ == cs::Preference::Light) dark = false;
  }

  // Each change makes GTK load its theme again (some milliseconds): only changes are made.
  gboolean prefer = FALSE;
  g_object_get(settings, kPreferDark, &prefer, nullptr);
  if (dark && bool(prefer) != *dark) {
    g_object_set(settings, kPreferDark, *dark ? TRUE : FALSE, nullptr);
    prefer_dark_set_ = true;
  } else if (!dark && prefer_dark_set_) {
    gtk_settings_reset_property(settings, kPreferDark);
    prefer_dark_set_ = false;
  }

  if (gtk_theme_) {
    // GTK and WebKit read the variable again when told. It always
    // exists here, so it is replaced in place and never removed while threads read it.
    std::string value = *gtk_theme_;
    if (dark && cs::theme_is_dark(value) != *dark) {
      value = *dark ? light_theme(value) + ":dark" : light_theme(value);
    }
    const char* now = g_getenv("GTK_THEME");
    if (!now || value != now) {
      g_setenv("GTK_THEME", value.c_str(), TRUE);
      g_object_notify(G_OBJECT(settings), kPreferDark);
    }
  } else {
    // A dark theme's name holds GTK and WebKit dark whatever prefer-dark says.
    const std::string session = theme_name_set_ ? session_theme_name_ : setting_text(kThemeName);
    if (dark == false && cs::theme_is_dark(session)) {
      if (!theme_name_set_) {
        session_theme_name_ = session;
        g_object_set(settings, kThemeName, light_theme(session).c_str(), nullptr);
        theme_name_set_ = true;
      }
    } else if (theme_name_set_) {
      gtk_settings_reset_property(settings, kThemeName);
      theme_name_set_ = false;
    }
  }
  applying_ = false;
  report();
}

bool AppTheme::dark() const {
  gboolean prefer = FALSE;
  g_object_get(gtk_settings_get_default(), kPreferDark, &prefer, nullptr);
  if (prefer) return true;
  if (const char* theme = g_getenv("GTK_THEME")) return cs::theme_is_dark(theme);
  return cs::theme_is_dark(setting_text(kThemeName));
}

void AppTheme::report() {
  const bool now = dark();
  if (reported_ == now) return;
  reported_ = now;
  if (shown_) shown_(now);
}

}  // namespace vtl::fw::gtk
