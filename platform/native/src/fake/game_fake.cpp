// Game operations of the native layer's test double, kept per fake view handle.
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "vtl/fw/testing/fake.h"
#include "vtl/native/game.h"
#include "vtl/native/testing/game_fake.h"

namespace vtl::native {

namespace {

// Records what the shell does to fake views and plays the platform's part when a test asks for it.
// One mutex-guarded State serves the whole process, with the per-view entries keyed by the raw
// view handle. Calls such as set_view_alpha write into it and the fake_ functions read it back or
// change the next outcome. Snapshot callbacks wait in a queue until a test finishes them, and key
// monitors run when a test presses a key. Callbacks and the cursor hook are called with the mutex
// free, since they may enter this code again.
const std::vector<std::string> kDefaultFeatures = {"WebGPUEnabled", "RequestIdleCallbackEnabled",
                                                   "PreferPageRenderingUpdatesNear60FPSEnabled",
                                                   "WebGLEnabled"};

// Declared ahead of State because the `cursor` initializer needs its name, while its body needs
// state().
void platform_cursor_hiding(bool hide);

struct State {
  std::mutex mutex;
  std::map<void*, double> alpha;
  std::set<void*> failing_alpha;
  std::vector<std::string> features = kDefaultFeatures;
  std::map<void*, std::vector<std::pair<std::string, bool>>> feature_changes;
  std::set<void*> no_preferences;
  std::deque<SnapshotDone> snapshots;
  std::vector<KeyDownMonitor> monitors;
  CursorHiding cursor = platform_cursor_hiding;
  std::vector<bool> platform_hidings;
  std::vector<void*> focus_chain;
};

State& state() {
  static State s;
  return s;
}

// Takes the mutex itself, so it must not be called by code that already holds it.
void platform_cursor_hiding(bool hide) {
  std::lock_guard lock(state().mutex);
  state().platform_hidings.push_back(hide);
}

}  // namespace

Status set_view_alpha(fw::NativeWebView view, double alpha) {
  std::lock_guard lock(state().mutex);
  // A failed call returns before the map is touched, so fake_view_alpha keeps reporting the last
  // alpha that succeeded.
  if (!view.handle || state().failing_alpha.contains(view.handle)) {
    return make_error("No web view to change");
  }
  state().alpha[view.handle] = alpha;
  return ok_status();
}

NativePreferences view_preferences(fw::NativeWebView view) {
  std::lock_guard lock(state().mutex);
  if (state().no_preferences.contains(view.handle)) return {};
  // Reusing the view's handle lets fake_feature_changes look up by view what
  // set_preference_feature stored by preferences. A null view yields a null preferences handle,
  // which the setter ignores.
  return NativePreferences{view.handle};  // one preferences object per fake view
}

std::vector<PreferenceFeature> preference_features() {
  std::lock_guard lock(state().mutex);
  std::vector<PreferenceFeature> out;
  // The feature handle stays null because set_preference_feature here records only the key.
  for (const std::string& key : state().features) out.push_back(PreferenceFeature{key, nullptr});
  return out;
}

void set_preference_feature(NativePreferences preferences, const PreferenceFeature& feature,
                            bool enabled) {
  std::lock_guard lock(state().mutex);
  if (preferences.handle)
    state().feature_changes[preferences.handle].emplace_back(feature.key, enabled);
}

void snapshot_visible_jpeg(fw::NativeWebView, SnapshotDone done) {
  std::lock_guard lock(state().mutex);
  state().snapshots.push_back(std::move(done));
}

// Reads the framework's view rather than State, so it takes no lock. The handle must be null or
// point to a real fw::WebView, unlike in the other calls, which use it only as a key.
void* native_window_of(fw::NativeWebView view) {
  auto* webview = static_cast<fw::WebView*>(view.handle);
  if (!webview) return nullptr;
  fw::WindowPtr window = webview->window();
  return window.get();
}

void add_key_down_monitor(KeyDownMonitor monitor) {
  std::lock_guard lock(state().mutex);
  state().monitors.push_back(std::move(monitor));
}

CursorHiding cursor_hiding() {
  std::lock_guard lock(state().mutex);
  return state().cursor;
}

void replace_cursor_hiding(CursorHiding replacement) {
  std::lock_guard lock(state().mutex);
  state().cursor = replacement;
}

std::vector<void*> key_window_focus_chain() {
  std::lock_guard lock(state().mutex);
  return state().focus_chain;
}

namespace testing {

std::optional<double> fake_view_alpha(fw::NativeWebView view) {
  std::lock_guard lock(state().mutex);
  auto it = state().alpha.find(view.handle);
  if (it == state().alpha.end()) return std::nullopt;
  return it->second;
}

void fake_fail_view_alpha(fw::NativeWebView view, bool fail) {
  std::lock_guard lock(state().mutex);
  if (fail) {
    state().failing_alpha.insert(view.handle);
  } else {
    state().failing_alpha.erase(view.handle);
  }
}

void fake_set_preference_features(std::vector<std::string> keys) {
  std::lock_guard lock(state().mutex);
  state().features = std::move(keys);
}

std::vector<std::pair<std::string, bool>> fake_feature_changes(fw::NativeWebView view) {
  std::lock_guard lock(state().mutex);
  auto it = state().feature_changes.find(view.handle);
  if (it == state().feature_changes.end()) return {};
  return it->second;
}

void fake_refuse_preferences(fw::NativeWebView view, bool refuse) {
  std::lock_guard lock(state().mutex);
  if (refuse) {
    state().no_preferences.insert(view.handle);
  } else {
    state().no_preferences.erase(view.handle);
  }
}

size_t fake_pending_snapshots() {
  std::lock_guard lock(state().mutex);
  return state().snapshots.size();
}

bool fake_finish_snapshot(std::optional<std::vector<uint8_t>> jpeg) {
  SnapshotDone done;
  {
    std::lock_guard lock(state().mutex);
    if (state().snapshots.empty()) return false;
    // Taken off the queue before it runs, so a callback that asks for another snapshot adds it
    // behind those still pending.
    done = std::move(state().snapshots.front());
    state().snapshots.pop_front();
  }
  done(std::move(jpeg));
  return true;
}

bool fake_press_key(const KeyDown& key) {
  std::vector<KeyDownMonitor> monitors;
  {
    std::lock_guard lock(state().mutex);
    // Works on a copy, so a monitor may add another one while the key is handled; the newcomer
    // first sees the next key.
    monitors = state().monitors;
  }
  for (const KeyDownMonitor& monitor : monitors) {
    // Monitors run in the order they were added and the first false ends the round: with two
    // installed, a false from the first means the second never sees the key.
    if (!monitor(key)) return false;
  }
  return true;
}

size_t fake_key_monitor_count() {
  std::lock_guard lock(state().mutex);
  return state().monitors.size();
}

void fake_hide_cursor_until_mouse_moves(bool hide) {
  // cursor_hiding() gives the lock back before the hook runs, which platform_cursor_hiding relies
  // on to lock again.
  CursorHiding hook = cursor_hiding();
  if (hook) hook(hide);
}

std::vector<bool> fake_platform_cursor_hidings() {
  std::lock_guard lock(state().mutex);
  return state().platform_hidings;
}

void fake_set_key_window_focus_chain(std::vector<void*> chain) {
  std::lock_guard lock(state().mutex);
  state().focus_chain = std::move(chain);
}

void fake_reset_game() {
  // Declared before the lock so that it is destroyed after the unlock: pending snapshot callbacks
  // are released unrun, and whatever their captures do on destruction happens with the mutex free.
  std::deque<SnapshotDone> dropped;
  std::lock_guard lock(state().mutex);
  State& s = state();
  s.alpha.clear();
  s.failing_alpha.clear();
  s.features = kDefaultFeatures;
  s.feature_changes.clear();
  s.no_preferences.clear();
  dropped.swap(s.snapshots);
  s.monitors.clear();
  s.platform_hidings.clear();
  s.focus_chain.clear();
}

}  // namespace testing

}  // namespace vtl::native
