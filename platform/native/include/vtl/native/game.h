// What game views ask of the platform: a view's opacity, WebKit preference features,
// a picture of the view, key presses before any window content sees them, and the
// cursor's hide-while-typing hook.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vtl/fw/app.h"
#include "vtl/result.h"

namespace vtl::native {

// ---- Web view operations (main thread, through WebView::with_native) -------------

// 1.0 opaque, 0.0 fully transparent; what is beneath is redrawn.
Status set_view_alpha(fw::NativeWebView view, double alpha);

// A view's WebKit preferences object; null handle when the view has none.
struct NativePreferences {
  void* handle = nullptr;
};
NativePreferences view_preferences(fw::NativeWebView view);

// One of WebKit's switchable preference features; `key` is its identifier followed by
// "Enabled" ("WebGPUEnabled").
struct PreferenceFeature {
  std::string key;
  void* handle = nullptr;
};
// Every feature WebKit knows, in its own order.
std::vector<PreferenceFeature> preference_features();
void set_preference_feature(NativePreferences preferences, const PreferenceFeature& feature,
                            bool enabled);

// A picture of the view's visible bounds as JPEG bytes (quality 0.85); none when WebKit
// gives no picture or it cannot be encoded. `done` runs on the main thread, at most once.
using SnapshotDone = std::function<void(std::optional<std::vector<uint8_t>> jpeg)>;
void snapshot_visible_jpeg(fw::NativeWebView view, SnapshotDone done);

// The native window that holds the view; null when it has none.
void* native_window_of(fw::NativeWebView view);

// ---- Keys ---------------------------------------------------------------------------

// A key press as the shell tests it: macOS key codes (53 is Escape) and modifier bits
// (Shift 0x20000, Control 0x40000, Option 0x80000, Command 0x100000).
struct KeyDown {
  uint16_t key_code = 0;
  uint64_t modifier_flags = 0;
  void* window = nullptr;  // the native window it was pressed in; null for none
};
// Answers false to swallow the key.
using KeyDownMonitor = std::function<bool(const KeyDown&)>;
// Main thread. Runs `monitor` for every key press in every window of the application,
// before the window's content sees it. Never removed.
void add_key_down_monitor(KeyDownMonitor monitor);

// ---- Cursor -------------------------------------------------------------------------

// The platform's "hide the cursor until the mouse moves" hook.
using CursorHiding = void (*)(bool hide);
// The hook's current implementation; null when there is none.
CursorHiding cursor_hiding();
void replace_cursor_hiding(CursorHiding replacement);
// The key window's focused view and the views that hold it, innermost first; empty
// without a key window or a focused view.
std::vector<void*> key_window_focus_chain();

}  // namespace vtl::native
