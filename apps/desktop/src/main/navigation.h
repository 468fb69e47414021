// The navigation, new-window and download handlers of every shell window.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "vtl/fw/app.h"
#include "vtl/url.h"

namespace vtl::desktop {

// PAGE_WINDOW_COUNTER: the number of the next page window ("page-N"); only grows.
extern std::atomic<uint64_t> PAGE_WINDOW_COUNTER;

// `engine_url` is the engine address the window was opened with; none on the error page.
bool on_shell_navigation(const fw::AppHandle& app, const std::optional<Url>& engine_url,
                         const fw::NavigationRequest& request);
fw::NewWindowResponse on_shell_new_window(const fw::AppHandle& app,
                                          const std::optional<Url>& engine_url,
                                          const fw::NewWindowRequest& request);
bool on_shell_download(const fw::WebViewPtr& webview, fw::DownloadEvent& event);

}  // namespace vtl::desktop
