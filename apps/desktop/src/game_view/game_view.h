// Game views laid into shell windows, and the game state kept across windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vtl/fw/app.h"
#include "vtl/json.h"
#include "vtl/native/game.h"
#include "vtl/result.h"
#include "vtl/tasks.h"

namespace vtl::desktop {

void close_game_view(const fw::AppHandle& app, const std::string& label);
void refresh_game_views(const fw::WindowPtr& window);
void track_game_window_events(const fw::WindowPtr& window, const fw::WindowEvent& event);
void install_cursor_override();
void install_escape_monitor(const fw::AppHandle& app);

// The new-window handler of game views and play windows: a game's window.open becomes
// a pop-up window (play windows and pop-ups live in play_window.cpp).
fw::NewWindowResponse on_game_new_window(const fw::AppHandle& app,
                                         const fw::NewWindowRequest& request);

// ---- Game views ---------------------------------------------------------------------

// The shell's record of one game view (GAME_VIEWS, keyed by the game view label).
struct GameView {
  std::string url;  // exactly as the page passed it
  uint32_t reload = 0;
  bool visible = false;
  bool loaded = false;  // its page finished loading since it was built or sent elsewhere
  friend bool operator==(const GameView&, const GameView&) = default;
};

// The arguments of game_place, in page pixels.
struct GamePlacement {
  std::string url;
  uint32_t reload = 0;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool visible = false;
};

// "game-" and the window's label.
std::string game_view_label(const fw::WindowPtr& window);
std::optional<GameView> game_view_entry(const std::string& label);  // a copy of GAME_VIEWS'
// Whether GAME_WEBVIEWS knows the label; the web view it recorded, while it lives.
bool has_game_webview(const std::string& label);
fw::WebViewPtr remembered_game_webview(const std::string& label);

// The commands' bodies, for a caller that passed the caller check.
Status place_game_view(const fw::WebViewPtr& caller, const GamePlacement& placement);
Status game_remove(const fw::WebViewPtr& caller);
Status game_post(const fw::WebViewPtr& caller, const Json& message);
Status game_tell(const fw::WebViewPtr& caller, const Json& message);

Status show_game_view(const fw::WebViewPtr& view, bool visible, bool loaded);
void on_game_view_loaded(const fw::WebViewPtr& view, const fw::PageLoadEvent& event);
bool on_game_view_navigation(const std::string& label, const Url& target);
void forget_game_webview(const std::string& label);

// WebGPU and idle callbacks on, page rendering near 60 frames per second off.
void enable_game_features(native::NativePreferences preferences);
// A native-view task: enable_game_features on the view's preferences, if it has them.
void configure_game_webview(fw::NativeWebView view);

// Given to game views built on a loopback address: window.__vtlHost.post(message).
extern const std::string_view HOST_BRIDGE_SCRIPT;

// ---- Game full screen ---------------------------------------------------------------

struct FullscreenGame {
  std::string window_label;
  bool window_was_fullscreen = false;
  bool seen_fullscreen = false;
  friend bool operator==(const FullscreenGame&, const FullscreenGame&) = default;
};

std::optional<FullscreenGame> fullscreen_game();  // a copy of FULLSCREEN_GAME
Status game_fullscreen(const fw::WebViewPtr& caller, bool on);
// The key-down monitor: false swallows the key.
bool leave_game_fullscreen_on_escape(const fw::AppHandle& app, const native::KeyDown& key);
void end_game_fullscreen(const fw::AppHandle& app, const FullscreenGame& record, bool leave);
// The replacement of the platform's hide-the-cursor-while-typing hook.
void keep_cursor_in_game(bool hide);

// ---- Game capture -------------------------------------------------------------------

// The calling window's game view as JPEG bytes, for a task: the wait for the snapshot
// holds a thread of the blocking pool, not the task's worker.
tasks::Task<Result<std::vector<uint8_t>>> game_capture(fw::WebViewPtr caller);
// The snapshot's time limit (2 s); none sets it back.
void set_snapshot_time_limit_for_testing(std::optional<std::chrono::milliseconds> limit);

// For tests: forgets every game view, web view record and full-screen record.
void reset_game_state_for_testing();
void reset_fullscreen_game_for_testing();

}  // namespace vtl::desktop
