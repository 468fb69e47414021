/*
 * Finds the desktop's light or dark preference, first from the settings portal over the session
 * bus and then from GSettings. desktop_preference() drives the other steps: a number from the
 * portal ends the search even when it means no preference, while a missing bus, a failed call or a
 * value of another type falls through to the GSettings key. GLib references are released by hand
 * along the way.
 */
#include "vtl/color_scheme.h"

#include <string>

namespace vtl::color_scheme {

std::optional<Preference> from_portal_value(GVariant* value) {
  GVariant* inner = value ? g_variant_ref(value) : nullptr;
  while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    // The child is taken before its parent is released. A uint32 1 inside two variants takes two
    // turns and comes out as Dark.
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  if (!inner) return std::nullopt;
  std::optional<Preference> out;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    const guint32 number = g_variant_get_uint32(inner);
    out = number == 1 ? Preference::Dark : number == 2 ? Preference::Light : Preference::None;
  }
  g_variant_unref(inner);
  return out;
}

GSettings* interface_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return nullptr;
  GSettings* settings = nullptr;
  // Asking a schema for a key it lacks is a programming error in GLib, so presence is checked
  // first. The type is checked because from_gsettings() reads the key as a string.
  if (g_settings_schema_has_key(schema, "color-scheme")) {
    GSettingsSchemaKey* key = g_settings_schema_get_key(schema, "color-scheme");
    if (g_variant_type_equal(g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE_STRING)) {
      settings = g_settings_new_full(schema, nullptr, nullptr);
    }
    g_settings_schema_key_unref(key);
  }
  g_settings_schema_unref(schema);
  return settings;
}

Preference from_gsettings(GSettings* settings) {
  if (!settings) return Preference::None;
  gchar* scheme = g_settings_get_string(settings, "color-scheme");
  const std::string text = scheme ? scheme : "";
  g_free(scheme);
  if (text == "prefer-dark") return Preference::Dark;
  if (text == "prefer-light") return Preference::Light;
  return Preference::None;
}

bool session_bus_expected() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS")) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime) return false;
  const std::string bus = std::string(runtime) + "/bus";
  return g_file_test(bus.c_str(), G_FILE_TEST_EXISTS);
}

GDBusConnection* session_bus() {
  return session_bus_expected() ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
}

Preference desktop_preference(int timeout_ms) {
  if (GDBusConnection* bus = session_bus()) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, kPortalInterface, "Read",
        g_variant_new("(ss)", kPortalNamespace, kPortalKey), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, nullptr);
    // The reply holds its own data, so the connection can go before it is read, whether or not the
    // call succeeded.
    g_object_unref(bus);
    if (reply) {
      GVariant* value = g_variant_get_child_value(reply, 0);
      std::optional<Preference> read = from_portal_value(value);
      g_variant_unref(value);
      g_variant_unref(reply);
      if (read) return *read;
    }
  }
  GSettings* settings = interface_settings();
  Preference out = from_gsettings(settings);
  if (settings) g_object_unref(settings);
  return out;
}

bool theme_is_dark(std::string_view name) {
  // The comparison is case-sensitive: "Name-dark" and "Name-Dark" match, "Name-DARK" does not.
  return name.ends_with(":dark") || name.ends_with("-dark") || name.ends_with("-Dark");
}

}  // namespace vtl::color_scheme
