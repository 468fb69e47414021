// Game full screen: entered and left by the page, left by Escape or by the window
// leaving full screen in any other way; and the window events that keep game state.
#include <memory>
#include <mutex>
#include <utility>

#include "src/game_view/game_view.h"
#include "src/webkit/webkit_plugin.h"

namespace vtl::desktop {

namespace {

constexpr uint16_t kEscapeKeyCode = 53;
constexpr uint64_t kControlOptionCommand = 0x1C0000;  // Shift does not count
constexpr const char* kFullscreenOffScript =
    "dispatchEvent(new CustomEvent('vtl-game-fullscreen', { detail: { on: false } }))";

// FULLSCREEN_GAME: the one game in full screen.
struct FullscreenRecord {
  std::mutex mutex;
  std::optional<FullscreenGame> game;
};
FullscreenRecord& fullscreen_record() {
  static FullscreenRecord record;
  return record;
}

// Takes the record out when it belongs to `label`.
std::optional<FullscreenGame> take_record_of(const std::string& label) {
  std::lock_guard lock(fullscreen_record().mutex);
  std::optional<FullscreenGame>& game = fullscreen_record().game;
  if (!game || game->window_label != label) return std::nullopt;
  std::optional<FullscreenGame> taken = std::move(game);
  game.reset();
  return taken;
}

}  // namespace

std::optional<FullscreenGame> fullscreen_game() {
  std::lock_guard lock(fullscreen_record().mutex);
  return fullscreen_record().game;
}

void reset_fullscreen_game_for_testing() {
  std::lock_guard lock(fullscreen_record().mutex);
  fullscreen_record().game.reset();
}

Status game_fullscreen(const fw::WebViewPtr& caller, bool on) {
  fw::WindowPtr window = caller->window();
  if (!window) return make_error("The calling window is gone");
  const std::string label = window->label();
  if (!on) {
    std::optional<FullscreenGame> taken = take_record_of(label);
    if (taken && !taken->window_was_fullscreen) return window->set_fullscreen(false);
    return ok_status();
  }
  Result<bool> was = window->is_fullscreen();
  if (!was.ok()) return std::move(was).take_error();
  {
    std::lock_guard lock(fullscreen_record().mutex);
    fullscreen_record().game = FullscreenGame{label, *was, *was};
  }
  if (!*was) return window->set_fullscreen(true);
  return ok_status();
}

void end_game_fullscreen(const fw::AppHandle& app, const FullscreenGame& record, bool leave) {
  if (!app) return;
  if (leave && !record.window_was_fullscreen) {
    if (fw::WindowPtr window = app->get_window(record.window_label)) {
      (void)window->set_fullscreen(false);
    }
  }
  if (fw::WebViewPtr page = app->get_webview(record.window_label)) {
    (void)page->eval(kFullscreenOffScript);
  }
}

void track_game_window_events(const fw::WindowPtr& window, const fw::WindowEvent& event) {
  const std::string label = window->label();
  switch (event.kind) {
    case fw::WindowEvent::Kind::Resized: {
      const bool fullscreen = window->is_fullscreen().value_or(false);
      std::optional<FullscreenGame> ended;
      {
        std::lock_guard lock(fullscreen_record().mutex);
        std::optional<FullscreenGame>& game = fullscreen_record().game;
        if (game && game->window_label == label) {
          game->seen_fullscreen = game->seen_fullscreen || fullscreen;
          // Until the window has been seen in full screen, its resizes are the way in.
          if (!fullscreen && game->seen_fullscreen) {
            ended = std::move(game);
            game.reset();
          }
        }
      }
      if (ended) end_game_fullscreen(window->app(), *ended, false);
      break;
    }
    case fw::WindowEvent::Kind::Destroyed: {
      const std::string game = "game-" + label;
      close_game_view(nullptr, game);  // the window took the view with it
      (void)take_record_of(label);
      break;
    }
    default:
      break;
  }
}

bool leave_game_fullscreen_on_escape(const fw::AppHandle& app, const native::KeyDown& key) {
  if (key.key_code != kEscapeKeyCode || (key.modifier_flags & kControlOptionCommand) != 0) {
    return true;
  }
  std::optional<FullscreenGame> record = fullscreen_game();
  if (!record || !app) return true;
  const std::string label = record->window_label;

  // Escape in another window is that window's.
  if (key.window) {
    fw::WindowPtr window = app->get_window(label);
    fw::WebViewPtr page = window ? window->webview() : nullptr;
    void* native_window = nullptr;
    if (page) {
      (void)page->with_native([&native_window](fw::NativeWebView view) {
        native_window = native::native_window_of(view);
      });
    }
    if (native_window && native_window != key.window) return true;
  }

  // A game that holds pointer lock gets Escape itself, to release it.
  if (fw::WebViewPtr game = remembered_game_webview("game-" + label)) {
    if (is_pointer_locked(game)) return true;
  }

  std::optional<FullscreenGame> taken = take_record_of(label);
  if (!taken) return true;
  end_game_fullscreen(app, *taken, true);
  return false;
}

void install_escape_monitor(const fw::AppHandle& app) {
  std::weak_ptr<fw::App> weak = app;
  native::add_key_down_monitor([weak](const native::KeyDown& key) {
    return leave_game_fullscreen_on_escape(weak.lock(), key);
  });
}

}  // namespace vtl::desktop
