// Stand-in for macOS `defaults`: the two global keys the desktop shell reads.
//
//   defaults read -g AppleLanguages       the preferred languages, from LANGUAGE, LC_ALL,
//                                         LC_MESSAGES and LANG, written as `defaults`
//                                         writes an array
//   defaults read -g AppleInterfaceStyle  "Dark" when the desktop prefers a dark look
//                                         (GSettings color-scheme 'prefer-dark', or a
//                                         GTK_THEME ending in ":dark"); otherwise the key
//                                         is missing, as on a Mac in light mode
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "standin.h"

namespace {

int missing(std::string_view key) {
  std::string text = "\nThe domain/default pair of (kCFPreferencesAnyApplication, " +
                     std::string(key) + ") does not exist\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 1;
}

// zh_CN.UTF-8 -> zh-CN; C and POSIX -> en; empty -> none.
std::string language_tag(std::string_view locale) {
  std::string_view name = locale.substr(0, locale.find_first_of(".@"));
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  if (name == "C" || name == "POSIX") return "en";
  std::string tag(name);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

int read_languages() {
  std::vector<std::string> entries;
  const std::string language = env("LANGUAGE");
  for (size_t start = 0;;) {
    size_t colon = language.find(':', start);
    entries.push_back(language.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // glibc's order for the messages locale: the first of these that is set counts.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (!env(name).empty()) {
      entries.push_back(env(name));
      break;
    }
  }
  std::vector<std::string> tags;
  for (const auto& entry : entries) {
    std::string tag = language_tag(entry);
    if (tag.empty()) continue;
    bool seen = false;
    for (const auto& t : tags) seen = seen || t == tag;
    if (!seen) tags.push_back(tag);
  }
  if (tags.empty()) tags.push_back("en");
  std::string out = "(\n";
  for (size_t i = 0; i < tags.size(); ++i) {
    out += "    \"" + tags[i] + "\"" + (i + 1 < tags.size() ? ",\n" : "\n");
  }
  out += ")\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// Read through GIO: a desktop without the schema (or without the key) is simply not dark.
bool settings_prefer_dark() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (schema == nullptr) return false;
  bool dark = false;
  if (g_settings_schema_has_key(schema, "color-scheme")) {
    GSettingsSchemaKey* key = g_settings_schema_get_key(schema, "color-scheme");
    const bool text = g_variant_type_equal(g_settings_schema_key_get_value_type(key),
                                           G_VARIANT_TYPE_STRING);
    g_settings_schema_key_unref(key);
    if (text) {
      GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
      gchar* scheme = g_settings_get_string(settings, "color-scheme");
      dark = g_strcmp0(scheme, "prefer-dark") == 0;
      g_free(scheme);
      g_object_unref(settings);
    }
  }
  g_settings_schema_unref(schema);
  return dark;
}

int read_interface_style() {
  if (env("GTK_THEME").ends_with(":dark") || settings_prefer_dark()) {
    std::fputs("Dark\n", stdout);
    return 0;
  }
  return missing("AppleInterfaceStyle");
}

// GIO's own notices (such as the memory backend's) are no part of what `defaults` answers.
void quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

int main(int argc, char** argv) {
  vtl::standin::take_start_report();
  g_log_set_default_handler(quiet, nullptr);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "read" && args[1] == "-g") {
    if (args[2] == "AppleLanguages") return read_languages();
    if (args[2] == "AppleInterfaceStyle") return read_interface_style();
    return missing(args[2]);
  }
  return vtl::standin::fail("defaults (stand-in)",
                            "only 'read -g AppleLanguages' and 'read -g AppleInterfaceStyle' "
                            "are supported");
}
