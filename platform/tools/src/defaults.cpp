// Stand-in for macOS `defaults`: the two global keys the desktop shell reads.
//
//   defaults read -g AppleLanguages       the preferred languages, from LANGUAGE, LC_ALL,
//                                         LC_MESSAGES and LANG, written as `defaults`
//                                         writes an array
//   defaults read -g AppleInterfaceStyle  "Dark" when the desktop prefers a dark look (a
//                                         dark GTK_THEME, else the settings portal's
//                                         color-scheme, else GSettings color-scheme
//                                         'prefer-dark'); otherwise the key is missing,
//                                         as on a Mac in light mode
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "standin.h"
#include "vtl/color_scheme.h"

namespace {

// A running portal answers at once; one that hangs must not hold the shell's window.
constexpr int kPortalTimeoutMs = 500;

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

int read_interface_style() {
  // A dark GTK_THEME names this session's look outright; else the desktop's preference.
  const std::string theme = env("GTK_THEME");
  if ((!theme.empty() && vtl::color_scheme::theme_is_dark(theme)) ||
      vtl::color_scheme::desktop_preference(kPortalTimeoutMs) ==
          vtl::color_scheme::Preference::Dark) {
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
