// Play windows (a game in a window of its own) and the pop-up windows games open.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "vtl/fw/app.h"
#include "vtl/result.h"
#include "vtl/url.h"

namespace vtl::desktop {

// POPUP_COUNTER: the number of the next game pop-up ("popup-N"); only grows.
extern std::atomic<uint32_t> POPUP_COUNTER;

// The arguments of game_window.
struct PlayWindowRequest {
  std::string url;
  std::string title;
  bool close = false;
  std::optional<bool> reload;
  std::optional<double> width;  // logical points
  std::optional<double> height;
};

// game_window's body for a caller that passed the caller check: opens, reloads, focuses
// or closes the play window of the request's address. admit_play_window, then
// reach_play_window.
Status game_window(const fw::AppHandle& app, const fw::WebViewPtr& caller,
                   const PlayWindowRequest& request);

// Where a request goes: its address, admitted as a game preview or a community game, and
// the label of its window.
struct PlayWindowTarget {
  Url game;
  std::string label;
};
// The part of game_window that touches no window, for any thread: the address parsed and
// admitted, the label worked out.
Result<PlayWindowTarget> admit_play_window(const fw::WebViewPtr& caller,
                                           const PlayWindowRequest& request);
// Whether the request asks for nothing without the target's window (close or reload)
// and none is open: game_window then answers null.
bool nothing_to_reach(const fw::AppHandle& app, const PlayWindowRequest& request,
                      const PlayWindowTarget& target);
// The rest of game_window, on the main thread: reaches the target's window, or opens it.
Status reach_play_window(const fw::AppHandle& app, const fw::WebViewPtr& caller,
                         const PlayWindowRequest& request, const PlayWindowTarget& target);

// "play-" and the letters, digits and dashes of the host's first label for a community
// game; "play-local-" and the port otherwise.
std::string play_window_label(const Url& game);
// The requested size clamped to 240..3840 by 240..2160; 1280 by 760 when not given.
fw::LogicalSize play_window_size(std::optional<double> width, std::optional<double> height);

bool on_play_window_navigation(const Url& game, const Url& target);
void on_play_window_event(const fw::AppHandle& app, const std::string& opener_label,
                          const std::string& url, const fw::WindowEvent& event);
bool on_popup_navigation(const Url& target);
fw::NewWindowResponse on_popup_new_window(const Url& target);
// Switches the WebKit game features on the window's web view; failures are ignored.
void configure_play_window(const fw::WindowPtr& window);

}  // namespace vtl::desktop
