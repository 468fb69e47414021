// Decisions over parsed addresses shared by shell windows and game surfaces.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vtl/url.h"

namespace vtl::desktop {

// True except while a subframe navigation is being decided on this thread.
// constinit: read and written directly, without the TLS wrapper that a dynamically
// initialised thread_local would need (and that UBSan takes for a null pointer).
extern constinit thread_local bool MAIN_FRAME_NAVIGATION;

// Sets MAIN_FRAME_NAVIGATION for one navigation decision and restores true after it.
class MainFrameNavigationScope {
 public:
  explicit MainFrameNavigationScope(bool main_frame) { MAIN_FRAME_NAVIGATION = main_frame; }
  ~MainFrameNavigationScope() { MAIN_FRAME_NAVIGATION = true; }
  MainFrameNavigationScope(const MainFrameNavigationScope&) = delete;
  MainFrameNavigationScope& operator=(const MainFrameNavigationScope&) = delete;
};

// While one lives on this thread, the effects of a navigation rule (opening the
// browser, restarting the engine) are held in it instead of run, so that a rule can be
// tried for both frames before the platform knows which one navigates.
class NavigationEffects {
 public:
  NavigationEffects();
  ~NavigationEffects();
  NavigationEffects(const NavigationEffects&) = delete;
  NavigationEffects& operator=(const NavigationEffects&) = delete;
  // Holds `effect` under `what` when a NavigationEffects lives on this thread; else false.
  static bool hold(std::string what, std::function<void()> effect);
  // Ends the holding and answers what was held, in order, by name.
  std::vector<std::string> release();
  void run();  // runs what was held (after release)

 private:
  NavigationEffects* outer_;
  bool holding_ = true;
  std::vector<std::pair<std::string, std::function<void()>>> held_;
};

bool is_same_origin(const Url& a, const Url& b);
bool is_loopback_url(const Url& url);
bool is_community_game_url(const Url& url);
void open_in_browser(const Url& url);
bool is_engine_origin(const Url& url);
bool is_public_https(const Url& url);
bool allow_navigation(const Url& url, const std::optional<Url>& allowed_origin);

}  // namespace vtl::desktop
