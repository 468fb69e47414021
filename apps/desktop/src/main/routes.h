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

void open_route(const fw::AppHandle& app, const std::string& route);
void navigate_page(const fw::WebViewPtr& webview, const std::string& route);
std::optional<std::string> take_pending_route();
uint32_t apply_zoom(const fw::AppHandle& app, uint32_t percent);
uint32_t zoom_percent();  // ZOOM_PERCENT, main thread

}  // namespace vtl::desktop
