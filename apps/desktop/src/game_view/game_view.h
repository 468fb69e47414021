// Game views laid into shell windows, and the game state kept across windows.
#pragma once

#include <string>

#include "vtl/fw/app.h"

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

}  // namespace vtl::desktop
