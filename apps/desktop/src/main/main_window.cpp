#include "src/main/main_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "src/game_view/game_view.h"
#include "src/main/address_rules.h"
#include "src/main/data_folder.h"
#include "src/main/drag_drop.h"
#include "src/main/navigation.h"
#include "src/main/programs.h"
#include "src/main/routes.h"
#include "src/main/shell_commands.h"
#include "src/webkit/webkit_plugin.h"
#include "vtl/form_urlencoded.h"
#include "vtl/json.h"

namespace vtl::desktop {

namespace {

// C++ mutexes are not poisoned: a lock here is always usable, so the branches that
// would skip a record or fall back to a flush on a poisoned lock have no counterpart.
std::mutex engine_url_mutex;
std::optional<Url> engine_url_value;
bool main_ready_value = false;
// "main" has started showing a page since it was made. Main thread only.
bool main_has_page = false;

// This can run before the root element exists. The function then registers itself for the next
// readystatechange, once per try, until there is an element to mark.
constexpr std::string_view kMarkScript =
    "(function mark() { if (document.documentElement) "
    "document.documentElement.classList.add('desktop-macos'); "
    "else document.addEventListener('readystatechange', mark, { once: true }); })();";
// The attribute is set before the event is sent, so a listener already finds it, and a script that
// starts listening too late can read the attribute instead.
constexpr std::string_view kShellLoadedScript =
    "document.documentElement.dataset.shell = 'desktop'; dispatchEvent(new Event('vtl-shell'));";

// N(v): v taken to the nearest integer, halves away from zero.
int64_t nearest(double points, double scale) {
  // For example, 24 points at scale 1.5 give 36 pixels.
  return std::llround(points * scale);
}

// Converting a double outside the target range is undefined in C++, so the range is settled before
// the cast: negative values and NaN give 0 (the test is written as "not greater" to catch NaN),
// and large values give the maximum.
uint32_t nearest_u32(double points, double scale) {
  double v = std::round(points * scale);
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// Clamps before narrowing, so a position past either end of int32 stays at that end instead of
// wrapping to the other side.
int32_t saturate_i32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// A JSON integer (never a number with a fraction or exponent) within [low, high].
std::optional<int64_t> integer_member(const Json& doc, const char* key, int64_t low, int64_t high) {
  // `high` must not be negative, because the unsigned branch casts it to uint64_t. That branch
  // does not test `low`, which holds as long as callers pass a `low` of zero or less.
  auto found = doc.find(key);
  if (found == doc.end()) return std::nullopt;
  // Unsigned values come first, so one beyond the int64 range is compared while still unsigned and
  // cannot turn negative.
  if (found->is_number_unsigned()) {
    uint64_t v = found->get<uint64_t>();
    if (v > static_cast<uint64_t>(high)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (found->is_number_integer()) {
    int64_t v = found->get<int64_t>();
    if (v < low || v > high) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

void start_smoke_hold(const fw::AppHandle& app) {
  try {
    // The thread holds its own copy of the handle, because it is detached and outlives this call.
    std::thread([app] { smoke_hold(app); }).detach();
  } catch (const std::system_error&) {
    // Without a hold the smoke test would never end: end it now.
    app->exit(0);
  }
}

void create_main_window(const fw::AppHandle& app, const std::variant<Url, EngineFailure>& result,
                        const UiSettings& settings) {
  set_main_ready(false);
  main_has_page = false;

  fw::WebViewUrl address;
  std::optional<Url> kept;
  if (const auto* failure = std::get_if<EngineFailure>(&result)) {
    address = error_page_url(*failure, ui_language(settings));
  } else {
    Url url = std::get<Url>(result);
    // The login page passes a pending route on through `then`.
    if (url.pathname() == "/login" && !query_has_then(url.query().value_or(""))) {
      if (auto route = take_pending_route()) append_query_pair(url, "then", *route);
    }
    set_engine_url(url);
    address = fw::WebViewUrl::external(url.href());
    kept = url;
  }

  bool smoke = is_smoke_mode();
  std::optional<MonitorArea> primary;
  if (auto monitor = app->primary_monitor(); monitor.ok() && monitor->has_value()) {
    primary = monitor_area(**monitor);
  }
  std::vector<MonitorArea> areas;
  if (auto monitors = app->monitors(); monitors.ok()) {
    for (const auto& m : *monitors) areas.push_back(monitor_area(m));
  }
  std::optional<WindowFrame> frame;
  if (!smoke) {
    frame = read_saved_frame();
    if (frame && !accept_saved_frame(*frame, areas)) frame.reset();
  }
  if (!frame) frame = default_frame(primary);

  Appearance look = main_window_appearance(settings);
  fw::WindowDescription description = build_shell_window(app, "main", address, kept);
  description.title = "Vortle";
  description.visible = false;
  description.min_inner_size = fw::LogicalSize{720, 480};
  const fw::ThemeColors background{{242, 242, 242, 255}, {20, 20, 20, 255}};
  description.background_color = look.dark ? background.dark : background.light;
  // Where the platform knows the theme it shows, the colour follows it from then on.
  description.background_by_theme = background;
  description.theme = look.forced;

  auto built = app->build_window(std::move(description));
  if (!built.ok()) {
    std::fprintf(stderr, "Could not open the window: %s\n", built.error().c_str());
    return;
  }
  // Built hidden and shown once placed, so it is first seen at its final frame.
  const fw::WindowPtr& window = *built;
  (void)window->set_position({frame->x, frame->y});
  (void)window->set_size({frame->width, frame->height});
  if (frame->maximized) (void)window->maximize();
  (void)window->show();
  auto recorded = std::make_shared<MainWindowFrame>();
  recorded->last = frame;
  window->on_event([recorded](const fw::WindowPtr& w, const fw::WindowEvent& event) {
    on_main_window_event(*recorded, w, event);
  });
}

std::string without_fragment(Url url) {
  url.set_hash("");
  return url.href();
}

// Whether a load of "main" that failed was to open the engine's UI there: its first
// (also the one "Try again" starts, in a new window) or a reload of the page it shows.
bool opens_the_engine_ui(const fw::WebViewPtr& main, const Url& failed) {
  if (!main_has_page) return true;
  Result<std::string> shown = main->url();
  if (!shown.ok()) return false;
  Result<Url> page = Url::parse(*shown);
  return page.ok() && without_fragment(*page) == without_fragment(failed);
}

// Nothing answered at the engine's address (the engine ended after its reply, a wrong
// port): the main window turns into the error page with the load's error, as a failed
// engine start would open it, so that "Try again" starts the engine anew. A link of
// the page that fails leaves the page as it was. Posted, so the window is replaced
// after the platform's report has returned.
void show_unreachable_engine(const fw::WebViewPtr& main, const fw::PageLoadEvent& event) {
  fw::AppHandle app = main->app();
  Result<Url> failed = Url::parse(event.url);
  std::optional<Url> engine = engine_url();
  if (!app || !failed.ok() || !engine || !is_same_origin(*failed, *engine)) return;
  if (!opens_the_engine_ui(main, *failed)) return;
  (void)app->run_on_main_thread([app, message = event.error] {
    // A start under way (a retry) opens the next main window itself.
    bool expected = false;
    if (!ENGINE_START_RUNNING.compare_exchange_strong(expected, true)) return;
    if (auto main = app->get_window("main")) (void)main->destroy();
    open_main_window(EngineStartOutcome{app, EngineFailure{message, false}});
  });
}

// Clears what is kept under the window's label, the drag hover and the badge, once the window is
// destroyed.
void forget_window(const fw::WindowPtr& window) {
  std::string label = window->label();
  track_drag_hover(label, false);
  update_badge(window->app(), label, std::nullopt);
}

}  // namespace

std::optional<Url> engine_url() {
  std::lock_guard lock(engine_url_mutex);
  return engine_url_value;
}

void set_engine_url(Url url) {
  std::lock_guard lock(engine_url_mutex);
  engine_url_value = std::move(url);
}

bool main_ready() {
  return main_ready_value;
}
void set_main_ready(bool ready) {
  main_ready_value = ready;
}

// Compares whole parsed names, so "next=then" does not count, while "then=" with an empty value
// does.
bool query_has_then(std::string_view query) {
  for (const auto& [name, value] : form::parse(query)) {
    if (name == "then") return true;
  }
  return false;
}

// Keeps the existing query and adds to it: "a=1" with then=/settings becomes
// "a=1&then=%2Fsettings". A name already present is not replaced.
void append_query_pair(Url& url, std::string_view name, std::string_view value) {
  std::string query = url.query().value_or("");
  if (!query.empty()) query += '&';
  query += form::serialize({{std::string(name), std::string(value)}});
  url.set_query(query);
}

std::string bounded_error_detail(std::string_view text) {
  if (text.size() <= kErrorDetailLimit) return std::string(text);
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to a character's
  // first byte. If a three-byte character starts at byte 4095, the cut goes from 4096 to 4095. The
  // ellipsis adds three bytes after the cut, so the result can slightly exceed the limit.
  size_t cut = kErrorDetailLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\u2026";
}

fw::WebViewUrl error_page_url(const EngineFailure& failure, bool chinese) {
  // A tool's whole error output would make an address the page takes minutes to show.
  form::Pairs pairs = {{"error", bounded_error_detail(failure.message)},
                       {"lang", chinese ? "zh" : "en"}};
  if (failure.offer_stop) pairs.emplace_back("stop", "1");
  return fw::WebViewUrl::app("index.html?" + form::serialize(pairs));
}

// Takes the work area rather than the whole monitor. The lower bounds keep later scaling and size
// arithmetic away from zero, even if the platform reports a zero scale or size.
MonitorArea monitor_area(const fw::Monitor& monitor) {
  return MonitorArea{std::max(monitor.scale_factor, 0.5), monitor.work_area_position.x,
                     monitor.work_area_position.y,
                     std::max<uint32_t>(monitor.work_area_size.width, 1),
                     std::max<uint32_t>(monitor.work_area_size.height, 1)};
}

std::optional<WindowFrame> parse_saved_frame(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
  constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();
  constexpr int64_t kU32Max = std::numeric_limits<uint32_t>::max();
  // The ranges match the fields of WindowFrame, so the narrowing casts at the end lose nothing.
  auto version = integer_member(*doc, "version", 0, kU32Max);
  auto x = integer_member(*doc, "x", kI32Min, kI32Max);
  auto y = integer_member(*doc, "y", kI32Min, kI32Max);
  auto width = integer_member(*doc, "width", 0, kU32Max);
  auto height = integer_member(*doc, "height", 0, kU32Max);
  // A missing version also fails here, since an empty optional compares unequal to 2.
  if (version != 2 || !x || !y || !width || !height) return std::nullopt;
  // Unlike the other members this one is optional: if it is absent or not a boolean, the frame is
  // kept and counts as not maximized.
  auto maximized = doc->find("maximized");
  bool is_maximized = maximized != doc->end() && maximized->is_boolean() && maximized->get<bool>();
  return WindowFrame{static_cast<int32_t>(*x), static_cast<int32_t>(*y),
                     static_cast<uint32_t>(*width), static_cast<uint32_t>(*height), is_maximized};
}

std::optional<WindowFrame> read_saved_frame() {
  auto path = locate_window_state_file();
  if (!path) return std::nullopt;
  auto text = read_utf8_file(*path);
  if (!text) return std::nullopt;
  return parse_saved_frame(*text);
}

bool frame_fits_monitor(const WindowFrame& frame, const MonitorArea& area) {
  const double s = area.scale;
  // Widened to 64 bits because an int32 position plus a uint32 size can overflow either type.
  const int64_t x = frame.x, y = frame.y, width = frame.width, height = frame.height;
  const int64_t ax = area.x, ay = area.y, aw = area.width, ah = area.height;
  // Minimum sizes are in points and frames in pixels: at scale 2 the frame must be at least 1440
  // by 960.
  if (width < nearest(720, s) || height < nearest(480, s)) return false;
  if (y > ay + ah - nearest(48, s)) return false;
  // The top edge may lie at most 24 points above the work area, so the title bar stays within
  // reach.
  if (y < ay - nearest(24, s)) return false;
  // The overlap on one axis is the smaller right edge minus the larger left edge, negative when
  // the two are apart. On a 1440-pixel-wide area at scale 1, an 800-wide frame at x 1300 overlaps
  // by 140 and passes; at x 1330 it overlaps by 110 and fails.
  if (std::min(x + width, ax + aw) - std::max(x, ax) < nearest(120, s)) return false;
  if (std::min(y + height, ay + ah) - std::max(y, ay) < nearest(80, s)) return false;
  return true;
}

// One fitting monitor is enough; an empty list accepts nothing.
bool accept_saved_frame(const WindowFrame& frame, const std::vector<MonitorArea>& areas) {
  return std::any_of(areas.begin(), areas.end(),
                     [&](const MonitorArea& area) { return frame_fits_monitor(frame, area); });
}

WindowFrame default_frame(const std::optional<MonitorArea>& primary) {
  if (!primary) return WindowFrame{80, 60, 1280, 820, false};
  const MonitorArea& a = *primary;
  // Takes a share of the area, caps it at `most` points, then raises it to `least` points. On a
  // 2880 by 1800 area at scale 2, the width is 2592 capped to 2560 and the height is 1584, below
  // its cap of 1640.
  auto fit = [&](uint32_t total, uint64_t percent, double most, double least) {
    uint64_t product = std::min<uint64_t>(uint64_t{total} * percent, 4294967295u);
    uint32_t size = static_cast<uint32_t>(product / 100);
    size = std::min(size, nearest_u32(most, a.scale));
    // The lower bound is itself limited to the area: a 700-pixel width at scale 1 gives 630, then
    // 700 rather than 720.
    size = std::max(size, std::min(nearest_u32(least, a.scale), total));
    return size;
  };
  uint32_t width = fit(a.width, 90, 1280, 720);
  uint32_t height = fit(a.height, 88, 820, 480);
  auto centre = [](int32_t origin, uint32_t total, uint32_t size) {
    // Half the spare room goes before the window: 2880 less 2560 leaves 320, so x is 160 past the
    // origin. The test keeps the unsigned subtraction from wrapping.
    int64_t gap = total > size ? int64_t{total - size} : 0;
    return saturate_i32(int64_t{origin} + gap / 2);
  };
  return WindowFrame{centre(a.x, a.width, width), centre(a.y, a.height, height), width, height,
                     false};
}

bool interface_style_is_dark(const Result<process::Output>& run) {
  // `defaults` exits with an error when the key is absent, as it is in the light style, so a
  // failed run counts as light.
  if (!run.ok() || run->exit_code != 0) return false;
  std::string style = process::trim(process::lossy_utf8(run->out));
  // Lowers ASCII letters only, independent of the locale, so "Dark" with its trailing newline
  // trimmed matches.
  std::transform(style.begin(), style.end(), style.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return style == "dark";
}

Appearance main_window_appearance(const UiSettings& settings) {
  const std::optional<std::string>& chosen = settings.appearance;
  if (chosen == "dark") return Appearance{true, fw::Theme::Dark};
  if (chosen == "light") return Appearance{false, fw::Theme::Light};
  // Reached when the setting is absent or holds another value. The empty theme lets the window
  // keep following the system.
  auto run = process::run(system_program("defaults"), {"read", "-g", "AppleInterfaceStyle"});
  return Appearance{interface_style_is_dark(run), std::nullopt};
}

void open_main_window(EngineStartOutcome outcome) {
  if (auto main = outcome.app->get_window("main")) {
    bring_to_front(main);
  } else {
    // One read of "ui.json" for the language and the appearance, done on the engine-start
    // thread when it came from there.
    create_main_window(outcome.app, outcome.result,
                       outcome.settings ? *outcome.settings : read_ui_settings());
  }
  // Cleared last, on both branches and even if the window could not be built, so that a later
  // start is not blocked.
  outcome.running->store(false);
}

// Callers may override the size, title and other fields afterwards. The handlers capture
// `engine_url` by value, so a window is judged by the address it was created with, not by one
// recorded later.
fw::WindowDescription build_shell_window(const fw::AppHandle& app, std::string label,
                                         fw::WebViewUrl url, const std::optional<Url>& engine_url) {
  fw::WindowDescription d;
  d.label = std::move(label);
  d.url = std::move(url);
  d.inner_size = fw::LogicalSize{800, 600};
  d.title_bar_style = fw::TitleBarStyle::Overlay;
  d.hidden_title = true;
  d.traffic_light_position = fw::LogicalPosition{13, 19};
  d.main_frame_init_scripts = {std::string(kMarkScript)};
  // The window keeps a weak handle: the application owns its windows, not the reverse.
  std::weak_ptr<fw::App> weak_app = app;
  d.handlers.on_navigation =
      decide_navigation_policy([weak_app, engine_url](const fw::NavigationRequest& request) {
        auto app = weak_app.lock();
        // Once the application is gone, navigation is refused.
        if (!app) return false;
        return on_shell_navigation(app, engine_url, request);
      });
  d.handlers.on_new_window = [weak_app, engine_url](const fw::NewWindowRequest& request) {
    auto app = weak_app.lock();
    if (!app) return fw::NewWindowResponse::deny();
    return on_shell_new_window(app, engine_url, request);
  };
  d.handlers.on_download = on_shell_download;
  d.handlers.on_page_load = on_shell_page_load;
  return d;
}

void on_shell_page_load(const fw::WebViewPtr& webview, const fw::PageLoadEvent& event) {
  const std::string label = webview->label();
  const fw::AppHandle app = webview->app();
  if (event.phase == fw::PageLoadEvent::Phase::Failed) {
    if (label == "main") show_unreachable_engine(webview, event);
    return;
  }
  if (event.phase == fw::PageLoadEvent::Phase::Started) {
    if (label == "main") {
      set_main_ready(false);
      main_has_page = true;
    }
    close_game_view(app, "game-" + label);
    return;
  }
  (void)webview->eval(std::string(kShellLoadedScript));
  if (label == "main") {
    set_main_ready(true);
    if (auto route = take_pending_route()) navigate_page(webview, *route);
  }
  if (is_smoke_mode()) {
    std::string line = "loaded " + event.url + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    start_smoke_hold(app);
  }
}

void on_main_window_event(MainWindowFrame& frame, const fw::WindowPtr& window,
                          const fw::WindowEvent& event) {
  using Kind = fw::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::Resized:
    case Kind::Moved: {
      std::lock_guard lock(frame.mutex);
      record_window_frame(window, frame.last, is_smoke_mode(), false);
      break;
    }
    case Kind::CloseRequested: {
      {
        // The inner block releases the lock before hide(). The mutex is not recursive, so an event
        // delivered from within hide() would otherwise deadlock on it.
        std::lock_guard lock(frame.mutex);
        record_window_frame(window, frame.last, is_smoke_mode(), true);
      }
      // The main window is never closed by the user; the shell keeps running.
      event.prevent_close();
      (void)window->hide();
      refresh_game_views(window);
      break;
    }
    // Closing only hides this window, so it gets here through an explicit destroy, as in
    // show_unreachable_engine, or when the shell itself tears it down.
    case Kind::Destroyed:
      set_main_ready(false);
      forget_window(window);
      break;
    default:
      break;
  }
}

// Page windows close normally and have no recorded frame; only their per-label state needs
// clearing.
void on_page_window_event(const fw::WindowPtr& window, const fw::WindowEvent& event) {
  if (event.kind == fw::WindowEvent::Kind::Destroyed) forget_window(window);
}

void bring_to_front(const fw::WindowPtr& window) {
  (void)window->show();
  (void)window->unminimize();
  refresh_game_views(window);
  (void)window->focus();
}

}  // namespace vtl::desktop
