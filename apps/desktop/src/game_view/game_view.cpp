/*
 * Manages the game view that a page can lay over its own window, from creation to closing, and
 * carries messages between the two. A placement is first recorded under the view's label and then
 * applied to the web view; the navigation and load handlers later read that record to judge
 * addresses and to reveal the finished page. A second registry remembers native views, so that the
 * cursor hook can recognise a focused game. Each registry has its own mutex, no function here
 * holds both, and calls that may come back through the handlers are made with the records
 * unlocked.
 */
#include "src/game_view/game_view.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "src/main/address_rules.h"
#include "src/main/routes.h"
#include "src/webkit/webkit_plugin.h"
#include "vtl/url.h"

namespace vtl::desktop {

namespace {

// Pairs a game view with its page by label alone: window "main" has the game view "game-main", and
// cutting the prefix off leads back to "main". game_fullscreen.cpp builds the same labels from a
// literal, so the two must agree.
constexpr std::string_view kGamePrefix = "game-";

// GAME_VIEWS: what each page last asked of its game view.
struct GameViews {
  std::mutex mutex;
  // Keyed by the game view's label, not the window's. An entry is written before its view exists.
  std::map<std::string, GameView> views;
};
GameViews& game_views() {
  static GameViews registry;
  return registry;
}

// GAME_WEBVIEWS: each game view's native view, by identity only (the framework owns it).
struct GameWebview {
  // Compared as an address and never dereferenced here, so it may outlast the view it came from.
  void* native = nullptr;
  std::weak_ptr<fw::WebView> view;
};
// Filled when a view is created and emptied by forget_game_webview.
struct GameWebviews {
  std::mutex mutex;
  std::map<std::string, GameWebview> views;
};
GameWebviews& game_webviews() {
  static GameWebviews registry;
  return registry;
}

bool is_game_label(std::string_view label) {
  return label.starts_with(kGamePrefix);
}

// Transparency rather than hiding covers a page that is still loading: the view keeps its place
// and becomes opaque when the load finishes.
void set_game_view_opacity(fw::NativeWebView view, bool loaded) {
  (void)native::set_view_alpha(view, loaded ? 1.0 : 0.0);
}

void remember_game_webview(const std::string& label, const std::weak_ptr<fw::WebView>& view,
                           fw::NativeWebView native) {
  std::lock_guard lock(game_webviews().mutex);
  game_webviews().views[label] = GameWebview{native.handle, view};
}

// The detail is inserted as compact JSON, which the script reads as an object literal. The event
// name goes between single quotes as it stands, so callers pass fixed names without quotes.
std::string dispatch_script(std::string_view event, const Json& detail) {
  return "dispatchEvent(new CustomEvent('" + std::string(event) +
         "', { detail: " + json::to_compact(detail) + " }))";
}

fw::WebViewHandlers game_view_handlers(const fw::AppHandle& app, const std::string& label) {
  fw::WebViewHandlers handlers;
  handlers.on_page_load = on_game_view_loaded;
  // Only the label is captured. The record is looked up at each navigation, so an address changed
  // by a later placement counts at once.
  handlers.on_navigation = decide_navigation_policy([label](const fw::NavigationRequest& request) {
    return on_game_view_navigation(label, request.url);
  });
  // A weak pointer, so that a view's handlers do not keep the app alive. Once the app is gone, new
  // windows are denied.
  std::weak_ptr<fw::App> weak_app = app;
  handlers.on_new_window = [weak_app](const fw::NewWindowRequest& request) {
    fw::AppHandle app = weak_app.lock();
    if (!app) return fw::NewWindowResponse::deny();
    return on_game_new_window(app, request);
  };
  return handlers;
}

}  // namespace

// window.__vtlHost.post(message) hands the message to game_tell. A Blob in `data`
// travels as base64; recording ends wait for every conversion queued before them.
const std::string_view HOST_BRIDGE_SCRIPT = R"js((function () {
  var bridge = window.__VTL_BRIDGE__;
  function send(message) {
    return Promise.resolve().then(function () {
      return (bridge || window.__VTL_BRIDGE__).invoke('game_tell', { message: message });
    }).catch(function () {});
  }
  var queue = Promise.resolve();
  function enqueue(step) {
    queue = queue.then(step).catch(function () {});
  }
  function post(message) {
    if (message && message.data instanceof Blob) {
      var blob = message.data;
      enqueue(function () {
        return blob.arrayBuffer().then(function (buffer) {
          var bytes = new Uint8Array(buffer);
          var parts = [];
          for (var i = 0; i < bytes.length; i += 32768) {
            parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 32768)));
          }
          var copy = Object.assign({}, message);
          copy.data = { base64: btoa(parts.join('')), type: blob.type };
          return send(copy);
        });
      });
    } else if (message && (message.vortle === 'record-stopped' ||
                           message.vortle === 'record-failed')) {
      enqueue(function () { return send(message); });
    } else {
      send(message);
    }
  }
  window.__vtlHost = { post: post };
})();
)js";

std::string game_view_label(const fw::WindowPtr& window) {
  return std::string(kGamePrefix) + window->label();
}

// Returns a copy, so the caller can use the entry without holding the lock; it may be out of date
// by then.
std::optional<GameView> game_view_entry(const std::string& label) {
  std::lock_guard lock(game_views().mutex);
  auto it = game_views().views.find(label);
  if (it == game_views().views.end()) return std::nullopt;
  return it->second;
}

bool has_game_webview(const std::string& label) {
  std::lock_guard lock(game_webviews().mutex);
  return game_webviews().views.contains(label);
}

fw::WebViewPtr remembered_game_webview(const std::string& label) {
  std::lock_guard lock(game_webviews().mutex);
  auto it = game_webviews().views.find(label);
  // An entry can outlive its web view, in which case lock() gives null just as for an unknown
  // label.
  return it == game_webviews().views.end() ? nullptr : it->second.view.lock();
}

// ---- Cursor -------------------------------------------------------------------------

namespace {
// PREVIOUS_CURSOR_HIDING: the platform's hook as it was before the override; set once.
std::atomic<native::CursorHiding> PREVIOUS_CURSOR_HIDING{nullptr};
}  // namespace

// Takes the place of the platform's hook. A request to hide the cursor is swallowed when a game's
// native view is in the key window's focus chain; every other request, and each one to show it
// again, goes on to the previous hook. The lock is released before that call.
void keep_cursor_in_game(bool hide) {
  if (hide) {
    std::lock_guard lock(game_webviews().mutex);
    // Without games there is no need to ask for the focus chain.
    if (!game_webviews().views.empty()) {
      for (void* responder : native::key_window_focus_chain()) {
        for (const auto& [label, game] : game_webviews().views) {
          // Typing into a game keeps the cursor where the game can use it.
          if (game.native == responder) return;
        }
      }
    }
  }
  if (native::CursorHiding previous = PREVIOUS_CURSOR_HIDING.load()) previous(hide);
}

void install_cursor_override() {
  native::CursorHiding current = native::cursor_hiding();
  native::CursorHiding empty = nullptr;
  // The exchange succeeds only while nothing is stored. Without it a second call would save
  // keep_cursor_in_game as its own predecessor, and the hook would call itself without end.
  // Storing comes before replacing, so the new hook finds its predecessor from its first call.
  if (current && PREVIOUS_CURSOR_HIDING.compare_exchange_strong(empty, current)) {
    native::replace_cursor_hiding(keep_cursor_in_game);
  }
}

// ---- Features -----------------------------------------------------------------------

void enable_game_features(native::NativePreferences preferences) {
  if (!preferences.handle) return;
  // Features are matched by key among those the platform lists, so a key it does not know is
  // simply passed over.
  for (const native::PreferenceFeature& feature : native::preference_features()) {
    if (feature.key == "WebGPUEnabled" || feature.key == "RequestIdleCallbackEnabled") {
      native::set_preference_feature(preferences, feature, true);
    } else if (feature.key == "PreferPageRenderingUpdatesNear60FPSEnabled") {
      // Switched off so that displays with a higher refresh rate are not held near 60 updates a
      // second.
      native::set_preference_feature(preferences, feature, false);
    }
  }
}

void configure_game_webview(fw::NativeWebView view) {
  enable_game_features(native::view_preferences(view));
}

// ---- Game views -----------------------------------------------------------------------

Status show_game_view(const fw::WebViewPtr& view, bool visible, bool loaded) {
  (void)view->with_native(
      [loaded](fw::NativeWebView native) { set_game_view_opacity(native, loaded); });
  // The opacity is set before the view is shown, so an unfinished page does not flash up.
  if (!visible) return view->hide();
  fw::WindowPtr window = view->window();
  if (!window) return make_error("The window of " + view->label() + " is gone");
  Result<bool> shown = window->is_visible();
  if (!shown.ok()) return std::move(shown).take_error();
  // A view wanted visible in a hidden window is hidden for now; refresh_game_views applies the
  // same rule again from the records.
  return *shown ? view->show() : view->hide();
}

// Updates the window's game view if there is one, else creates it. The address is checked before
// any record or view is touched, so a refused one leaves the present game as it was.
Status place_game_view(const fw::WebViewPtr& caller, const GamePlacement& placement) {
  fw::WindowPtr window = caller->window();
  fw::AppHandle app = caller->app();
  if (!window || !app) return make_error("The calling window is gone");
  const std::string label = game_view_label(window);

  Result<Url> address = Url::parse(placement.url);
  if (!address.ok()) return make_error("Not an address: " + placement.url);
  if (address->scheme() != "http" && address->scheme() != "https") {
    return make_error("Not a web address: " + placement.url);
  }

  // The page measures in its own zoomed units, the window does not: at 150 percent an x of 100
  // becomes 150.
  const double factor = zoom_percent() / 100.0;
  const fw::LogicalPosition position{placement.x * factor, placement.y * factor};
  // Each side is raised to at least 1 before scaling, so a width of 0 at 150 percent gives 1.5 and
  // the view never gets an empty size.
  const fw::LogicalSize size{std::max(placement.width, 1.0) * factor,
                             std::max(placement.height, 1.0) * factor};

  if (fw::WebViewPtr view = app->get_webview(label)) {
    std::optional<GameView> old;
    bool loaded = false;
    {
      std::lock_guard lock(game_views().mutex);
      auto it = game_views().views.find(label);
      if (it != game_views().views.end()) {
        old = it->second;
        // A new address starts as not loaded and turns the view transparent. A mere reload keeps
        // the flag, so the game stays visible meanwhile.
        loaded = old->url == placement.url && old->loaded;
      }
      // Recorded before navigate is called, because the navigation handler judges the target by
      // this entry. The lock ends first, as that handler takes the same mutex.
      game_views().views[label] =
          GameView{placement.url, placement.reload, placement.visible, loaded};
    }
    // The texts are compared as the page sent them. A changed address wins over a changed reload
    // value, since navigating already loads the page afresh.
    if (old && old->url != placement.url) {
      if (Status s = view->navigate(address->href()); !s.ok()) return s;
    } else if (old && old->reload != placement.reload) {
      if (Status s = view->reload(); !s.ok()) return s;
    }
    if (Status s = view->set_position(position); !s.ok()) return s;
    if (Status s = view->set_size(size); !s.ok()) return s;
    return show_game_view(view, placement.visible, loaded);
  }

  // A view is created only once it is wanted visible; until then nothing is recorded either.
  if (!placement.visible) return ok_status();

  // The entry comes first: the new view's navigation handler reads it for its first load.
  {
    std::lock_guard lock(game_views().mutex);
    game_views().views[label] = GameView{placement.url, placement.reload, true, false};
  }
  fw::ChildWebViewDescription description;
  description.label = label;
  description.url = fw::WebViewUrl::external(address->href());
  description.position = position;
  description.size = size;
  // Only a game served from this machine gets the bridge to game_tell; a game from elsewhere runs
  // without it.
  if (is_loopback_url(*address)) {
    description.main_frame_init_scripts.emplace_back(HOST_BRIDGE_SCRIPT);
  }
  description.handlers = game_view_handlers(app, label);
  Result<fw::WebViewPtr> built = window->add_child_webview(std::move(description));
  if (!built.ok()) return std::move(built).take_error();
  fw::WebViewPtr view = std::move(built).value();
  std::weak_ptr<fw::WebView> weak = view;
  (void)view->with_native([label, weak](fw::NativeWebView native) {
    configure_game_webview(native);
    // From here on the cursor hook and remembered_game_webview can find the view.
    remember_game_webview(label, weak, native);
  });
  // Shown but transparent: on_game_view_loaded makes it opaque.
  return show_game_view(view, true, false);
}

void refresh_game_views(const fw::WindowPtr& window) {
  for (const fw::WebViewPtr& view : window->webviews()) {
    // These values stand for the window's other web views, which have no record. A game view
    // without a record is hidden and transparent.
    bool visible = true;
    bool loaded = true;
    std::string label = view->label();
    if (is_game_label(label)) {
      std::optional<GameView> entry = game_view_entry(label);
      visible = entry && entry->visible;
      loaded = entry && entry->loaded;
    }
    (void)show_game_view(view, visible, loaded);
  }
}

void forget_game_webview(const std::string& label) {
  std::optional<GameWebview> removed;
  {
    std::lock_guard lock(game_webviews().mutex);
    auto it = game_webviews().views.find(label);
    // A second call for the same label ends here, so closing by the page and then by the window's
    // destruction does no harm.
    if (it == game_webviews().views.end()) return;
    removed = std::move(it->second);
    game_webviews().views.erase(it);
  }
  // Called after the lock is released, with null if the web view is already gone.
  forget_pointer_lock(removed->view.lock());
}

void close_game_view(const fw::AppHandle& app, const std::string& label) {
  {
    std::lock_guard lock(game_views().mutex);
    // The record goes before the view is closed, so a load that finishes in between finds no entry
    // and does not show the view again.
    game_views().views.erase(label);
  }
  forget_game_webview(label);
  // A null app means the window has already taken the view with it, and only the state here needs
  // clearing.
  if (!app) return;
  if (fw::WebViewPtr view = app->get_webview(label)) (void)view->close();
}

void on_game_view_loaded(const fw::WebViewPtr& view, const fw::PageLoadEvent& event) {
  if (event.phase != fw::PageLoadEvent::Phase::Finished) return;
  const std::string label = view->label();
  std::string url;
  bool visible = false;
  {
    std::lock_guard lock(game_views().mutex);
    auto it = game_views().views.find(label);
    // No entry means that the view was closed while it was loading.
    if (it == game_views().views.end()) return;
    it->second.loaded = true;
    // Copied out under the lock. The page is told the address it asked for, not the one the load
    // ended at, so it can match the event to its request.
    url = it->second.url;
    visible = it->second.visible;
  }
  (void)show_game_view(view, visible, true);
  if (!is_game_label(label)) return;
  fw::AppHandle app = view->app();
  if (!app) return;
  if (fw::WebViewPtr host = app->get_webview(label.substr(kGamePrefix.size()))) {
    (void)host->eval(dispatch_script("vtl-game-loaded", Json{{"url", url}}));
  }
}

bool on_game_view_navigation(const std::string& label, const Url& target) {
  // Stays empty when there is no record or its address does not parse; allow_navigation then
  // decides without a game address.
  std::optional<Url> game;
  if (std::optional<GameView> entry = game_view_entry(label)) {
    Result<Url> parsed = Url::parse(entry->url);
    if (parsed.ok()) game = std::move(parsed).value();
  }
  return allow_navigation(target, game);
}

Status game_remove(const fw::WebViewPtr& caller) {
  fw::WindowPtr window = caller->window();
  if (!window) return ok_status();
  close_game_view(caller->app(), game_view_label(window));
  return ok_status();
}

// ---- Messages -------------------------------------------------------------------------

Status game_post(const fw::WebViewPtr& caller, const Json& message) {
  fw::WindowPtr window = caller->window();
  fw::AppHandle app = caller->app();
  if (!window || !app) return ok_status();
  fw::WebViewPtr game = app->get_webview(game_view_label(window));
  // A message to a game that is not there is dropped and counts as success, so the page need not
  // track whether the view still exists.
  if (!game) return ok_status();
  return game->eval(dispatch_script("vtl-host", message));
}

Status game_tell(const fw::WebViewPtr& caller, const Json& message) {
  const std::string label = caller->label();
  // Refuses callers that are not game views. The page is then derived from the caller's own label,
  // so a game can reach only the page it belongs to.
  if (!is_game_label(label)) return make_error("Only a game's view tells its page.");
  fw::AppHandle app = caller->app();
  if (!app) return ok_status();
  fw::WebViewPtr host = app->get_webview(label.substr(kGamePrefix.size()));
  if (!host) return ok_status();
  return host->eval(dispatch_script("vtl-game", message));
}

void reset_game_state_for_testing() {
  {
    // The locks are taken one after the other, never nested.
    std::lock_guard lock(game_views().mutex);
    game_views().views.clear();
  }
  {
    std::lock_guard lock(game_webviews().mutex);
    game_webviews().views.clear();
  }
  reset_fullscreen_game_for_testing();
}

}  // namespace vtl::desktop
