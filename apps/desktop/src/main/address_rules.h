// Decisions over parsed addresses shared by shell windows and game surfaces.
#pragma once

#include <optional>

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

bool is_same_origin(const Url& a, const Url& b);
bool is_loopback_url(const Url& url);
bool is_community_game_url(const Url& url);
void open_in_browser(const Url& url);
bool is_engine_origin(const Url& url);
bool is_public_https(const Url& url);
bool allow_navigation(const Url& url, const std::optional<Url>& allowed_origin);

}  // namespace vtl::desktop
