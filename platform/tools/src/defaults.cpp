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

int read_languages() {
  const std::vector<std::string> tags = vtl::standin::preferred_languages();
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
  const char* theme = std::getenv("GTK_THEME");
  if ((theme && *theme && vtl::color_scheme::theme_is_dark(theme)) ||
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
