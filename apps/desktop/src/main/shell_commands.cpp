#include "src/main/shell_commands.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "src/mac_install/bundle.h"
#include "src/mac_install/restart.h"
#include "src/main/engine.h"
#include "src/main/main_window.h"
#include "src/main/programs.h"
#include "vtl/process.h"

namespace vtl::desktop {

namespace fs = std::filesystem;

namespace {

// Guards BADGE_COUNTS; update_badge holds it while changing the map and finding the largest count,
// but not during the window calls.
std::mutex badge_mutex;
std::map<std::string, uint32_t> BADGE_COUNTS;

constexpr size_t kMaxTerminalCommand = 300;

// Code points of the Unicode category No (other numbers: superscripts, fractions,
// circled digits …), which the C library's alphanumeric class leaves out.
constexpr std::array<std::pair<char32_t, char32_t>, 71> kOtherNumbers = {{
    {0xB2, 0xB3},       {0xB9, 0xB9},       {0xBC, 0xBE},       {0x9F4, 0x9F9},
    {0xB72, 0xB77},     {0xBF0, 0xBF2},     {0xC78, 0xC7E},     {0xD58, 0xD5E},
    {0xD70, 0xD78},     {0xF2A, 0xF33},     {0x1369, 0x137C},   {0x17F0, 0x17F9},
    {0x19DA, 0x19DA},   {0x2070, 0x2070},   {0x2074, 0x2079},   {0x2080, 0x2089},
    {0x2150, 0x215F},   {0x2189, 0x2189},   {0x2460, 0x249B},   {0x24EA, 0x24FF},
    {0x2776, 0x2793},   {0x2CFD, 0x2CFD},   {0x3192, 0x3195},   {0x3220, 0x3229},
    {0x3248, 0x324F},   {0x3251, 0x325F},   {0x3280, 0x3289},   {0x32B1, 0x32BF},
    {0xA830, 0xA835},   {0x10107, 0x10133}, {0x10175, 0x10178}, {0x1018A, 0x1018B},
    {0x102E1, 0x102FB}, {0x10320, 0x10323}, {0x10858, 0x1085F}, {0x10879, 0x1087F},
    {0x108A7, 0x108AF}, {0x108FB, 0x108FF}, {0x10916, 0x1091B}, {0x109BC, 0x109BD},
    {0x109C0, 0x109CF}, {0x109D2, 0x109FF}, {0x10A40, 0x10A48}, {0x10A7D, 0x10A7E},
    {0x10A9D, 0x10A9F}, {0x10AEB, 0x10AEF}, {0x10B58, 0x10B5F}, {0x10B78, 0x10B7F},
    {0x10BA9, 0x10BAF}, {0x10CFA, 0x10CFF}, {0x10E60, 0x10E7E}, {0x10F1D, 0x10F26},
    {0x10F51, 0x10F54}, {0x10FC5, 0x10FCB}, {0x11052, 0x11065}, {0x111E1, 0x111F4},
    {0x1173A, 0x1173B}, {0x118EA, 0x118F2}, {0x11C5A, 0x11C6C}, {0x11FC0, 0x11FD4},
    {0x16B5B, 0x16B61}, {0x16E80, 0x16E96}, {0x1D2E0, 0x1D2F3}, {0x1D360, 0x1D378},
    {0x1E8C7, 0x1E8CF}, {0x1EC71, 0x1ECAB}, {0x1ECAD, 0x1ECAF}, {0x1ECB1, 0x1ECB4},
    {0x1ED01, 0x1ED2D}, {0x1ED2F, 0x1ED3D}, {0x1F100, 0x1F10C},
}};

// Letters (the Alphabetic property) and decimal digits of all scripts, from the C
// library's Unicode tables, independent of the process's own locale. Without those
// tables only ASCII letters and digits pass, which refuses more, never less.
bool is_letter_or_digit(char32_t c) {
  // ASCII is decided here without the locale tables, so plain commands get the same answer whether
  // or not the locale loads.
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // Created on the first non-ASCII character and kept for the life of the process. A null locale
  // skips the library test and leaves only the ranges below.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 != static_cast<locale_t>(0) && ::iswalnum_l(static_cast<wint_t>(c), utf8)) return true;
  return std::any_of(kOtherNumbers.begin(), kOtherNumbers.end(),
                     [c](const auto& range) { return c >= range.first && c <= range.second; });
}

// The code points of UTF-8 text; none for malformed text.
std::optional<std::u32string> decode_utf8(std::string_view text) {
  // Decoding is strict because is_plain_command judges code points: one malformed sequence rejects
  // the whole text rather than being replaced or skipped.
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    // The lead byte's high bits give the sequence length. A stray continuation byte such as 0x80
    // matches no pattern and gets 0, which is refused next.
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    // The length is checked against the remaining text before any continuation byte is read, so a
    // cut-off sequence at the end fails here.
    if (length == 0 || i + length > text.size()) return std::nullopt;
    // The mask drops the length bits of the lead byte. For C3 A9 the length is 2, so 0xC3 & 0x1F
    // gives 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by sequence length: the smallest code point that needs that many bytes. The overlong
    // pair C0 AF decodes to 0x2F, which is below 0x80, so it is refused. Surrogates and values
    // past 0x10FFFF are refused too.
    constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      return std::nullopt;
    }
    out.push_back(c);
    i += length;
  }
  return out;
}

// Removes spaces only; tabs and line breaks stay. Text made up of spaces alone gives an empty
// string, which is how is_plain_command detects a blank command.
std::string trim_spaces(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

void update_badge(const fw::AppHandle& app, const std::string& label,
                  std::optional<uint32_t> count) {
  // Stays 0 when no window has a count, and 0 clears the badge below.
  uint32_t largest = 0;
  {
    std::lock_guard lock(badge_mutex);
    if (count && *count > 0) {
      BADGE_COUNTS[label] = *count;
    } else {
      BADGE_COUNTS.erase(label);
    }
    // With "main" at 3 and "page-1" at 5 the badge shows 5; once "page-1" reports 0 its entry goes
    // and the badge drops to 3.
    for (const auto& [_, value] : BADGE_COUNTS) largest = std::max(largest, value);
  }
  // The badge is set through a window, preferably the main one, else the first listed. With no
  // window the count is still stored and shows at the next update.
  fw::WindowPtr target = app->get_window("main");
  if (!target) {
    std::vector<fw::WindowPtr> windows = app->windows();
    if (windows.empty()) return;
    target = windows.front();
  }
  (void)target->set_badge_label(largest > 0 ? std::optional(std::to_string(largest))
                                            : std::nullopt);
}

void set_dock_icon(const fw::AppHandle& app, std::span<const uint8_t> png) {
  // An unreadable picture leaves the previous icon in place.
  (void)app->set_app_icon_png(png);
}

void set_dock_icon_on_main(const fw::AppHandle& app, std::span<const uint8_t> png) {
  set_dock_icon(app, png);
}

Status set_badge(const fw::WebViewPtr& caller, uint32_t count) {
  update_badge(caller->app(), caller->label(), count);
  return ok_status();
}

Status set_app_icon(const fw::AppHandle& app, const std::string& icon) {
  // The span only points at the picture. The posted task copies the span and not the bytes, so the
  // picture must outlive this call.
  std::span<const uint8_t> png;
  if (icon == "black") {
    png = APP_ICON_BLACK_PNG;
  } else if (icon == "blue") {
    png = APP_ICON_BLUE_PNG;
  } else {
    return make_error("Unknown app icon.");
  }
  (void)app->run_on_main_thread([app, png] { set_dock_icon_on_main(app, png); });
  return ok_status();
}

Status set_appearance(const fw::AppHandle& app, const std::string& appearance) {
  // Left empty for "system", which passes the checks below without setting a theme.
  std::optional<fw::Theme> theme;
  if (appearance == "light") {
    theme = fw::Theme::Light;
  } else if (appearance == "dark") {
    theme = fw::Theme::Dark;
  } else if (appearance != "system") {
    return make_error("Unknown appearance.");
  }
  (void)app->set_theme(theme);
  // Smoke mode reports the accepted value on standard output, flushed at once so that a reader
  // sees it while the process still runs.
  if (is_smoke_mode()) {
    std::printf("appearance %s\n", appearance.c_str());
    std::fflush(stdout);
  }
  return ok_status();
}

Status focus_window(const fw::WebViewPtr& caller) {
  if (fw::WindowPtr window = caller->window()) bring_to_front(window);
  return ok_status();
}

Status request_attention(const fw::WebViewPtr& caller) {
  if (fw::WindowPtr window = caller->window()) {
    (void)window->request_user_attention_informational();
  }
  return ok_status();
}

bool is_plain_command(std::string_view command) {
  std::optional<std::u32string> chars = decode_utf8(command);
  // The limit counts code points, not bytes, and includes outer spaces that are trimmed later: 300
  // two-byte letters pass although they take 600 bytes.
  if (!chars || chars->size() > kMaxTerminalCommand) return false;
  if (trim_spaces(command).empty()) return false;
  constexpr std::u32string_view kAllowed = U" -._/:@=";
  // Each character must be listed or be a letter or digit. Quotes, backslashes, semicolons and
  // line breaks fail, which open_terminal_with relies on when it puts the command inside a quoted
  // script string.
  return std::all_of(chars->begin(), chars->end(), [&](char32_t c) {
    return kAllowed.find(c) != std::u32string_view::npos || is_letter_or_digit(c);
  });
}

Status open_terminal(const std::string& command) {
  return open_terminal_with(system_program("osascript"), command);
}

Status open_terminal_with(const std::string& osascript, const std::string& command) {
  if (!is_plain_command(command)) return make_error("Only a plain command opens in a terminal.");
  // The character rule leaves nothing the script's string literal would need escaped.
  std::string script =
      "tell application \"Terminal\" to do script \"" + trim_spaces(command) + "\"";
  // A stand-in's start includes the terminal's: a missing one is this start's error.
  return process::spawn_detached(osascript,
                                 {"-e", script, "-e", "tell application \"Terminal\" to activate"},
                                 {.program_reports_start = is_standin(osascript)});
}

std::string notification_settings_address(const std::optional<std::string>& bundle_identifier) {
  std::string address = "x-apple.systempreferences:com.apple.preference.notifications";
  // Without an identifier the address names the pane alone.
  if (bundle_identifier) address += "?id=" + *bundle_identifier;
  return address;
}

Status open_notification_settings() {
  return open_notification_settings_with(system_program("open"));
}

Status open_notification_settings_with(const std::string& open) {
  return process::spawn_detached(open, {notification_settings_address(get_bundle_identifier())},
                                 {.program_reports_start = is_standin(open)});
}

std::optional<fs::path> relaunch_executable(const std::optional<fs::path>& packaged_tool,
                                            const std::optional<fs::path>& running_executable) {
  // A packaged tool settles the choice: if "vortle-desktop" is missing beside it, the answer is
  // none, not the running executable.
  std::optional<fs::path> chosen =
      packaged_tool ? std::optional(packaged_tool->parent_path() / "vortle-desktop")
                    : running_executable;
  // With an error code the file test reports failure as false instead of throwing.
  std::error_code ec;
  if (!chosen || !fs::is_regular_file(*chosen, ec)) return std::nullopt;
  return chosen;
}

Status relaunch_desktop(const fw::AppHandle& app) {
  std::optional<fs::path> running = process::current_executable();
  std::optional<fs::path> executable =
      running ? relaunch_executable(locate_packaged_cli(), running) : std::nullopt;
  if (!executable) return make_error("Could not find Vortle to reopen.");
  // The path must be stored before exit is requested, because on_run_event takes the restart path
  // when the Exit event arrives.
  set_restart_path(*executable);
  app->exit(0);
  return ok_status();
}

}  // namespace vtl::desktop
