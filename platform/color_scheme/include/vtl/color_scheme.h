// The desktop's light or dark preference, as Linux desktops publish it: the settings
// portal (org.freedesktop.portal.Settings, "org.freedesktop.appearance" "color-scheme"),
// which GNOME, KDE and the GTK portal back, and GNOME's own GSettings key
// org.gnome.desktop.interface color-scheme. Shared by the framework, which follows it
// while the shell runs, and the `defaults` stand-in, which answers it once.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string_view>

namespace vtl::color_scheme {

enum class Preference { None, Dark, Light };

inline constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char kPortalInterface[] = "org.freedesktop.portal.Settings";
inline constexpr char kPortalNamespace[] = "org.freedesktop.appearance";
inline constexpr char kPortalKey[] = "color-scheme";

// The portal's value (1 dark, 2 light, anything else none), boxed in as many variants
// as the portal's version wraps it in; none when it is no such number.
std::optional<Preference> from_portal_value(GVariant* value);

// org.gnome.desktop.interface when its schema has a text key "color-scheme", else null
// (the caller owns it). Without the schema GSettings would abort the program.
GSettings* interface_settings();
Preference from_gsettings(GSettings* settings);

// Whether this session has a bus: an address, or the bus socket in the runtime folder.
// Without either GIO would launch a bus of its own for the X display.
bool session_bus_expected();
// The session bus when this session has one, without starting a bus of its own (null
// otherwise; the caller owns it).
GDBusConnection* session_bus();

// The desktop's preference now: a running portal's (one is never started for it), else
// GSettings'. Blocks for the portal's answer, at most `timeout_ms`.
Preference desktop_preference(int timeout_ms);

// A GTK theme name that GTK and WebKitGTK take for a dark one: GTK_THEME's ":dark"
// variant, or a name ending in "-dark" or "-Dark".
bool theme_is_dark(std::string_view name);

}  // namespace vtl::color_scheme
