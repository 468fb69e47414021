/*
 * Opens, reloads, focuses or closes a separate window for a game, and answers the navigations and
 * new-window requests that come from it. A request is admitted first: its address must parse and
 * be a community game or a loopback preview, and a window label is derived from it. That label is
 * how a later request finds the window again, so equal addresses must give equal labels. If no
 * window has the label, one is built with handlers that hold the application weakly. Pop-ups
 * opened by a game are built here too, under stricter rules, and the calling page hears through a
 * DOM event that its play window is gone.
 */
#include "src/game_view/play_window.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

#include "src/game_view/game_view.h"
#include "src/main/address_rules.h"
#include "src/main/main_window.h"
#include "src/webkit/webkit_plugin.h"
#include "vtl/json.h"

namespace vtl::desktop {

// fetch_add answers the value before the increment, so the first pop-up is "popup-0" and the next
// "popup-1"; a number is not reused when its window closes.
std::atomic<uint32_t> POPUP_COUNTER{0};

namespace {

constexpr const char* kNotAGame =
    "Only a game preview or community game opens in a window of its own.";

bool is_ascii_alnum_or_dash(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A missing, NaN or infinite value takes the fallback, not a limit: for the width, 10000 gives
// 3840 but infinity gives 1280. The finite test must come before std::clamp, which would hand NaN
// back unchanged.
double clamp_or(std::optional<double> value, double low, double high, double fallback) {
  if (!value || !std::isfinite(*value)) return fallback;
  return std::clamp(*value, low, high);
}

// A local game preview: plain http on a loopback host with a port of its own, neither
// the engine's origin nor the calling page's.
bool is_game_preview(const Url& url, const std::optional<Url>& engine,
                     const std::optional<Url>& caller) {
  // The port is required because play_window_label builds a preview's label from it.
  if (url.scheme() != "http" || !is_loopback_url(url) || !url.port()) return false;
  // An engine or caller address that is not known leaves out its own comparison; it does not
  // refuse the game.
  if (engine && is_same_origin(url, *engine)) return false;
  if (caller && is_same_origin(url, *caller)) return false;
  return true;
}

std::optional<Url> caller_address(const fw::WebViewPtr& caller) {
  Result<std::string> text = caller->url();
  if (!text.ok()) return std::nullopt;
  Result<Url> parsed = Url::parse(*text);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

// Close wins over reload when both are set, and a request with neither brings the window forward.
Status reach_existing(const fw::WindowPtr& window, const Url& game,
                      const PlayWindowRequest& request) {
  if (request.close) return window->close();
  if (request.reload.value_or(false)) {
    fw::WebViewPtr view = window->webview();
    if (!view) return make_error("The play window has no web view.");
    Result<std::string> current = view->url();
    // Reloading in place is right only while the page is still at the game's address. If it has
    // moved elsewhere, or its address cannot be read, the window is sent back to the game instead.
    if (current.ok() && *current == game.href()) return view->eval("location.reload()");
    return view->navigate(game.href());
  }
  (void)window->unminimize();
  return window->focus();
}

fw::WindowDescription play_window_description(const fw::AppHandle& app, std::string label,
                                              const Url& game, const PlayWindowRequest& request) {
  fw::WindowDescription d;
  d.label = std::move(label);
  d.url = fw::WebViewUrl::external(game.href());
  d.title = request.title;
  d.inner_size = play_window_size(request.width, request.height);
  d.file_drop_enabled = false;
  // The game address is captured by value, since the handler outlives the request that built the
  // window.
  d.handlers.on_navigation =
      decide_navigation_policy([game](const fw::NavigationRequest& navigation) {
        return on_play_window_navigation(game, navigation.url);
      });
  // Windows hold the application weakly: it owns them, not the reverse.
  std::weak_ptr<fw::App> weak_app = app;
  d.handlers.on_new_window = [weak_app](const fw::NewWindowRequest& opened) {
    fw::AppHandle app = weak_app.lock();
    if (!app) return fw::NewWindowResponse::deny();
    return on_game_new_window(app, opened);
  };
  return d;
}

}  // namespace

std::string play_window_label(const Url& game) {
  if (is_community_game_url(game)) {
    std::string host = game.hostname();
    // The view points into the local `host`, which must stay alive until the copy below is done.
    // Without a dot, find answers npos and the whole host is taken.
    std::string_view first = std::string_view(host).substr(0, host.find('.'));
    std::string label = "play-";
    std::copy_if(first.begin(), first.end(), std::back_inserter(label), is_ascii_alnum_or_dash);
    return label;
  }
  return "play-local-" + std::to_string(game.port().value_or(0));
}

fw::LogicalSize play_window_size(std::optional<double> width, std::optional<double> height) {
  return {clamp_or(width, 240, 3840, 1280), clamp_or(height, 240, 2160, 760)};
}

Result<PlayWindowTarget> admit_play_window(const fw::WebViewPtr& caller,
                                           const PlayWindowRequest& request) {
  Result<Url> parsed = Url::parse(request.url);
  if (!parsed.ok()) return std::move(parsed).take_error();
  Url game = std::move(parsed).value();
  // The preview test, and with it the look at the caller's address, runs only when the address is
  // no community game.
  if (!is_community_game_url(game) &&
      !is_game_preview(game, engine_url(), caller_address(caller))) {
    return make_error(kNotAGame);
  }
  std::string label = play_window_label(game);
  return PlayWindowTarget{std::move(game), std::move(label)};
}

bool nothing_to_reach(const fw::AppHandle& app, const PlayWindowRequest& request,
                      const PlayWindowTarget& target) {
  return (request.close || request.reload.value_or(false)) && !app->get_window(target.label);
}

Status reach_play_window(const fw::AppHandle& app, const fw::WebViewPtr& caller,
                         const PlayWindowRequest& request, const PlayWindowTarget& target) {
  if (fw::WindowPtr existing = app->get_window(target.label)) {
    return reach_existing(existing, target.game, request);
  }
  // Closing or reloading a window that is not open counts as success and must not open one, so
  // this stands before the build.
  if (request.close || request.reload.value_or(false)) return ok_status();

  Result<fw::WindowPtr> built =
      app->build_window(play_window_description(app, target.label, target.game, request));
  if (!built.ok()) return std::move(built).take_error();
  fw::WindowPtr window = std::move(built).value();
  configure_play_window(window);
  std::weak_ptr<fw::App> weak_app = app;
  // The opener is kept as a label, not a handle, and looked up when the event arrives, so a page
  // that has closed in the meantime is simply not found.
  window->on_event([weak_app, opener = caller->label(), url = request.url](
                       const fw::WindowPtr&, const fw::WindowEvent& event) {
    if (fw::AppHandle app = weak_app.lock()) on_play_window_event(app, opener, url, event);
  });
  return ok_status();
}

Status game_window(const fw::AppHandle& app, const fw::WebViewPtr& caller,
                   const PlayWindowRequest& request) {
  Result<PlayWindowTarget> target = admit_play_window(caller, request);
  if (!target.ok()) return std::move(target).take_error();
  return reach_play_window(app, caller, request, *target);
}

bool on_play_window_navigation(const Url& game, const Url& target) {
  return allow_navigation(target, game);
}

// The url sent back is the request's own text, not the parsed form, so the page can match it with
// what it asked for.
void on_play_window_event(const fw::AppHandle& app, const std::string& opener_label,
                          const std::string& url, const fw::WindowEvent& event) {
  if (event.kind != fw::WindowEvent::Kind::Destroyed) return;
  fw::WebViewPtr opener = app->get_webview(opener_label);
  if (!opener) return;
  // Serializing as JSON escapes quotes and backslashes in the address, which keeps it inside its
  // string in the script evaluated below.
  const Json detail = {{"open", false}, {"url", url}};
  (void)opener->eval("dispatchEvent(new CustomEvent('vtl-game-window', { detail: " +
                     json::to_compact(detail) + " }))");
}

bool on_popup_navigation(const Url& target) {
  return allow_navigation(target, std::nullopt);
}

// A pop-up gets no further window in any case; the address goes to the browser unless it belongs
// to the engine.
fw::NewWindowResponse on_popup_new_window(const Url& target) {
  if (!is_engine_origin(target)) open_in_browser(target);
  return fw::NewWindowResponse::deny();
}

void configure_play_window(const fw::WindowPtr& window) {
  fw::WebViewPtr view = window->webview();
  if (view) (void)view->with_native(configure_game_webview);
}

fw::NewWindowResponse on_game_new_window(const fw::AppHandle& app,
                                         const fw::NewWindowRequest& request) {
  const Url& target = request.url;
  // A size in the request is what tells a pop-up from an ordinary link: the same public https
  // address opens a window when a size is given and goes to the browser when not. The later
  // dereference of the size relies on this test.
  const bool may_pop_up =
      request.features.size && (target.href() == "about:blank" || is_public_https(target));
  if (may_pop_up) {
    fw::WindowDescription d;
    d.label = "popup-" + std::to_string(POPUP_COUNTER.fetch_add(1));
    d.url = fw::WebViewUrl::external("about:blank");
    d.title = "Vortle";
    d.inner_size = *request.features.size;
    d.position = request.features.position;
    d.opener = request.features.opener;
    d.handlers.on_navigation =
        decide_navigation_policy([](const fw::NavigationRequest& navigation) {
          return on_popup_navigation(navigation.url);
        });
    // These handlers capture nothing, so unlike those of a play window they need no application
    // handle.
    d.handlers.on_new_window = [](const fw::NewWindowRequest& opened) {
      return on_popup_new_window(opened.url);
    };
    Result<fw::WindowPtr> built = app->build_window(std::move(d));
    if (!built.ok()) return fw::NewWindowResponse::deny();
    fw::WindowPtr window = std::move(built).value();
    if (fw::WebViewPtr view = window->webview()) (void)view->with_native(mark_close_with_page);
    // WebKit loads the requested page into it and hands the opener its handle.
    return fw::NewWindowResponse::create(std::move(window));
  }
  if (!is_engine_origin(target)) open_in_browser(target);
  return fw::NewWindowResponse::deny();
}

}  // namespace vtl::desktop
