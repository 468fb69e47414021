#include "src/game_view/game_view.h"

namespace vtl::desktop {

// Game views are not built yet; these keep the start-up and window sequences whole.
void close_game_view(const fw::AppHandle&, const std::string&) {}
void refresh_game_views(const fw::WindowPtr&) {}
void track_game_window_events(const fw::WindowPtr&, const fw::WindowEvent&) {}
void install_cursor_override() {}
void install_escape_monitor(const fw::AppHandle&) {}

}  // namespace vtl::desktop
