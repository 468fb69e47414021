// Application routes and the zoom of shell windows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "vtl/fw/app.h"

namespace vtl::desktop {

inline constexpr std::array<uint32_t, 13> kZoomSteps = {50,  67,  75,  80,  90,  100, 110,
                                                        125, 150, 175, 200, 250, 300};

// Brings the UI to `route`: the focused shell page, else the ready main page, else
// PENDING_ROUTE until the main page has loaded. Main thread.
void open_route(const fw::AppHandle& app, const std::string& route);
// "/login" takes the route as its `then` parameter; every other page gets vtl-navigate.
void navigate_page(const fw::WebViewPtr& webview, const std::string& route);
// The navigation script `navigate_page` evaluates.
std::string navigate_script(const std::string& route);
std::optional<std::string> take_pending_route();
// Snaps to a zoom step, stores it in ZOOM_PERCENT, zooms every shell window and
// tells each page; answers the step. Main thread.
uint32_t apply_zoom(const fw::AppHandle& app, uint32_t percent);
uint32_t zoom_percent();  // ZOOM_PERCENT, main thread
// The nearest zoom step; a tie keeps the lower one.
uint32_t snap_zoom(uint32_t percent);
// The command set_zoom: the applied step.
uint32_t set_zoom(const fw::AppHandle& app, uint32_t percent);

}  // namespace vtl::desktop
