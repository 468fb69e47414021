// The main window, what every shell window shares, and the engine address it records.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/main/engine.h"
#include "src/window_state/window_state.h"
#include "vtl/fw/app.h"
#include "vtl/process.h"
#include "vtl/url.h"

namespace vtl::desktop {

// ENGINE_URL: the engine address "main" was last created on (with any `then` added).
std::optional<Url> engine_url();  // a copy taken under its lock
void set_engine_url(Url url);
// MAIN_READY: the page in "main" has finished loading. Main thread only.
bool main_ready();
void set_main_ready(bool ready);

void open_main_window(EngineStartOutcome outcome);
// The description every shell window starts from ("main" and "page-N").
fw::WindowDescription build_shell_window(const fw::AppHandle& app, std::string label,
                                         fw::WebViewUrl url, const std::optional<Url>& engine_url);
void on_shell_page_load(const fw::WebViewPtr& webview, const fw::PageLoadEvent& event);
void on_page_window_event(const fw::WindowPtr& window, const fw::WindowEvent& event);
// Show, unminimise, re-apply game views, focus; failures ignored.
void bring_to_front(const fw::WindowPtr& window);

// The main window's listener state: its last recorded frame behind a lock of its own,
// taken before any lock of the frame writer.
struct MainWindowFrame {
  std::mutex mutex;
  std::optional<WindowFrame> last;
};
void on_main_window_event(MainWindowFrame& frame, const fw::WindowPtr& window,
                          const fw::WindowEvent& event);

// A monitor's work area as the saved-frame check sees it.
struct MonitorArea {
  double scale = 1.0;  // at least 0.5
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 1;  // at least 1
  uint32_t height = 1;
};
MonitorArea monitor_area(const fw::Monitor& monitor);

// The frame of "desktop-window.json" when every member keeps its rule.
std::optional<WindowFrame> parse_saved_frame(std::string_view text);
std::optional<WindowFrame> read_saved_frame();
bool frame_fits_monitor(const WindowFrame& frame, const MonitorArea& area);
bool accept_saved_frame(const WindowFrame& frame, const std::vector<MonitorArea>& areas);
WindowFrame default_frame(const std::optional<MonitorArea>& primary);

struct Appearance {
  bool dark = false;
  std::optional<fw::Theme> forced;
};
// "vtl.appearance" of the UI settings, else the system's interface style.
Appearance main_window_appearance(const UiSettings& settings);
// Whether a run of `defaults read -g AppleInterfaceStyle` reports the dark style.
bool interface_style_is_dark(const Result<process::Output>& run);

// The most of a failure's text that reaches the error page, in bytes.
inline constexpr size_t kErrorDetailLimit = 4096;
// The text cut to that size on a character boundary and then marked "…".
std::string bounded_error_detail(std::string_view text);
// The error page's address: index.html with `error`, `lang` and, on offer, `stop`.
fw::WebViewUrl error_page_url(const EngineFailure& failure, bool chinese);
// Whether a query names the parameter `then`.
bool query_has_then(std::string_view query);
// Appends the form-encoded pair name=value to the address's query.
void append_query_pair(Url& url, std::string_view name, std::string_view value);

}  // namespace vtl::desktop
