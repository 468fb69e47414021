// The page side of the native layer's test double: a test plays the page and the user.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vtl/fw/app.h"
#include "vtl/native/alert.h"
#include "vtl/native/webkit_tweaks.h"

namespace vtl::native::testing {

// Whether install_page_hooks was given hooks for this view.
bool fake_has_page_hooks(fw::NativeWebView view);
// Views whose install_page_hooks answers false.
void fake_refuse_page_hooks(fw::NativeWebView view, bool refuse);

// As the page would; each answers false when the view has no hooks.
bool fake_request_pointer_lock(fw::NativeWebView view);
bool fake_lose_pointer_lock(fw::NativeWebView view);
bool fake_page_alert(fw::NativeWebView view, const std::string& message);
// The page's answer; none when the view has no hooks.
std::optional<bool> fake_page_confirm(fw::NativeWebView view, const std::string& message);
std::optional<std::optional<std::string>> fake_page_prompt(fw::NativeWebView view,
                                                           const std::string& prompt,
                                                           const std::string& default_text);
bool fake_page_close(fw::NativeWebView view);

// The user's next answers to modal alerts, first in first out; with none queued an
// alert is dismissed.
void fake_queue_alert_answer(AlertAnswer answer);
// Every alert run since the last reset, in order.
std::vector<Alert> fake_alerts();
// Forgets the alerts run, the queued answers, and every view's hooks, refusal and mark.
void fake_reset_webkit_tweaks();

}  // namespace vtl::native::testing
