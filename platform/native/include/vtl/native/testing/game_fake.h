// The game side of the native layer's test double: opacity, preference features,
// snapshots, key presses and the cursor hook, observed and driven by tests.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vtl/fw/app.h"
#include "vtl/native/game.h"

namespace vtl::native::testing {

// The last alpha given to the view; none before any.
std::optional<double> fake_view_alpha(fw::NativeWebView view);
// Views whose set_view_alpha fails.
void fake_fail_view_alpha(fw::NativeWebView view, bool fail);

// The features every fake view's preferences know, in order.
void fake_set_preference_features(std::vector<std::string> keys);
// Every feature switched on the view's preferences, in order: key and on or off.
std::vector<std::pair<std::string, bool>> fake_feature_changes(fw::NativeWebView view);
// Views that have no preferences object.
void fake_refuse_preferences(fw::NativeWebView view, bool refuse);

// Snapshots asked for and not yet finished, oldest first.
size_t fake_pending_snapshots();
// Finishes the oldest pending snapshot with `jpeg` (none: no picture); false when none.
bool fake_finish_snapshot(std::optional<std::vector<uint8_t>> jpeg);

// As the user pressing a key; answers whether it reached the window (no monitor
// swallowed it).
bool fake_press_key(const KeyDown& key);
size_t fake_key_monitor_count();

// As the platform asking to hide the cursor until the mouse moves.
void fake_hide_cursor_until_mouse_moves(bool hide);
// How often the platform's own implementation ran, and with what.
std::vector<bool> fake_platform_cursor_hidings();
void fake_set_key_window_focus_chain(std::vector<void*> chain);

// Forgets everything above but the cursor hook, which is replaced once per process.
void fake_reset_game();

}  // namespace vtl::native::testing
