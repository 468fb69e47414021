// The shell's own plugin "webkit": adjustments made to every web view.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vtl/fw/app.h"
#include "vtl/native/alert.h"

namespace vtl::desktop {

// Injected at document start into every frame: gives pages back the mouse movement
// WebKit drops when it coalesces mouse moves.
extern const std::string_view MOVEMENT_FIX_SCRIPT;

// The plugin's web-view-ready hook: pointer lock for every page, native JavaScript
// panels, and close-with-page for marked views.
void install_webkit_tweaks(const fw::WebViewPtr& webview);

// Marks a game pop-up's web view: its page's window.close() closes its window. Run it
// through WebView::with_native.
void mark_close_with_page(fw::NativeWebView view);

// POINTER_LOCKED_VIEWS: the web views that hold pointer lock (identity, no ownership).
bool is_pointer_locked(const fw::WebViewPtr& webview);
bool is_pointer_locked(const fw::AppHandle& app, std::string_view label);
void forget_pointer_lock(const fw::WebViewPtr& webview);
void forget_pointer_lock(const fw::AppHandle& app, std::string_view label);

// Text for an alert: a text with a NUL character gives the empty string.
std::string make_nsstring(std::string_view utf8);
// An alert with a message text (empty for none), no informative text and no button;
// run it with native::run_modal_alert on the main thread.
native::Alert make_alert(std::optional<std::string> message);

// The navigation-policy wrapper: runs `rule` with MAIN_FRAME_NAVIGATION set to the
// request's frame for the length of the call (true again afterwards); without a rule
// every navigation is allowed at once. While the platform does not know the frame yet,
// the rule is tried for both frames with its effects held back: the same answer and
// effects for both are final (the effects run once), otherwise the wrapper asks for the
// frame. Shell windows, game views, play windows and pop-ups give their navigation
// handler through it.
using NavigationRule = std::function<bool(const fw::NavigationRequest&)>;
fw::NavigationHandler decide_navigation_policy(NavigationRule rule);

}  // namespace vtl::desktop
