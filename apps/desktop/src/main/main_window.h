// The main window, what every shell window shares, and the engine address it records.
#pragma once

#include <optional>
#include <string>

#include "src/main/engine.h"
#include "vtl/fw/app.h"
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
                                         fw::WebViewUrl url,
                                         const std::optional<Url>& engine_url);
void on_shell_page_load(const fw::WebViewPtr& webview, const fw::PageLoadEvent& event);
void on_page_window_event(const fw::WindowPtr& window, const fw::WindowEvent& event);
// Show, unminimise, re-apply game views, focus; failures ignored.
void bring_to_front(const fw::WindowPtr& window);

}  // namespace vtl::desktop
