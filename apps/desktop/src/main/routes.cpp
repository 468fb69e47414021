/*
 * Delivers routes and zoom levels to shell pages by evaluating small scripts in their web views. A
 * route goes to a page that can take it now, or waits in PENDING_ROUTE until take_pending_route
 * collects it. Zoom runs through snap_zoom first, so the stored value, the web views and the page
 * events carry the same step.
 */
#include "src/main/routes.h"

#include <mutex>
#include <utility>

#include "src/main/engine.h"
#include "src/main/main_window.h"
#include "vtl/json.h"

namespace vtl::desktop {

namespace {

std::mutex pending_route_mutex;
std::optional<std::string> PENDING_ROUTE;

uint32_t ZOOM_PERCENT = 100;

bool is_shell_label(const std::string& label) {
  return label == "main" || label.starts_with("page-");
}

// The first window that says it is focused; a failed query counts as not focused.
fw::WindowPtr focused_window(const fw::AppHandle& app) {
  for (const fw::WindowPtr& window : app->windows()) {
    Result<bool> focused = window->is_focused();
    if (focused.ok() && *focused) return window;
  }
  return nullptr;
}

}  // namespace

void open_route(const fw::AppHandle& app, const std::string& route) {
  // The focused main window qualifies only once main_ready() holds, while a focused "page-" window
  // needs no such check. A window without a web view falls through to the main window.
  if (fw::WindowPtr window = focused_window(app)) {
    std::string label = window->label();
    if ((label == "main" && main_ready()) || label.starts_with("page-")) {
      if (fw::WebViewPtr webview = app->get_webview(label)) {
        bring_to_front(window);
        navigate_page(webview, route);
        return;
      }
    }
  }
  if (app->get_window("main") && main_ready()) {
    show_main_window(app);
    if (fw::WebViewPtr webview = app->get_webview("main")) navigate_page(webview, route);
    return;
  }
  {
    // The route is stored before the window is shown, so a page that loads at once can find it. A
    // second route replaces a waiting one. The lock ends before show_main_window runs.
    std::lock_guard lock(pending_route_mutex);
    PENDING_ROUTE = route;
  }
  show_main_window(app);
}

std::string navigate_script(const std::string& route) {
  // json::quote turns the route into a script literal, so quotes in it cannot end the string.
  return "(() => { const to = " + json::quote(route) +
         "; if (location.pathname === '/login') { const u = new URL(location.href); "
         "u.searchParams.set('then', to); history.replaceState(null, '', u.pathname + u.search "
         "+ u.hash); } else { dispatchEvent(new CustomEvent('vtl-navigate', { detail: to })); } "
         "})()";
}

void navigate_page(const fw::WebViewPtr& webview, const std::string& route) {
  (void)webview->eval(navigate_script(route));
}

std::optional<std::string> take_pending_route() {
  std::lock_guard lock(pending_route_mutex);
  // The exchange empties the slot under the lock, so a route is handed out once.
  return std::exchange(PENDING_ROUTE, std::nullopt);
}

uint32_t snap_zoom(uint32_t percent) {
  auto distance = [percent](uint32_t step) {
    // The larger value comes first because unsigned subtraction would wrap below zero.
    return step > percent ? step - percent : percent - step;
  };
  uint32_t best = kZoomSteps.front();
  for (uint32_t step : kZoomSteps) {
    // The strict comparison settles ties: 105 is 5 away from both 100 and 110, and 100 stays.
    if (distance(step) < distance(best)) best = step;
  }
  return best;
}

uint32_t apply_zoom(const fw::AppHandle& app, uint32_t percent) {
  uint32_t step = snap_zoom(percent);
  ZOOM_PERCENT = step;
  const std::string script =
      "dispatchEvent(new CustomEvent('vtl-zoom', { detail: { percent: " + std::to_string(step) +
      " } }))";
  for (const fw::WindowPtr& window : app->windows()) {
    if (!is_shell_label(window->label())) continue;
    fw::WebViewPtr webview = window->webview();
    if (!webview) continue;
    (void)webview->set_zoom(step / 100.0);
    (void)webview->eval(script);
  }
  return step;
}

uint32_t zoom_percent() {
  return ZOOM_PERCENT;
}

uint32_t set_zoom(const fw::AppHandle& app, uint32_t percent) {
  return apply_zoom(app, percent);
}

}  // namespace vtl::desktop
