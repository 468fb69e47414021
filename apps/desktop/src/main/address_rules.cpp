#include "src/main/address_rules.h"

namespace vtl::desktop {

thread_local bool MAIN_FRAME_NAVIGATION = true;

// Placeholders until the address rules land.
bool is_same_origin(const Url& a, const Url& b) { return a.origin() == b.origin(); }
bool is_loopback_url(const Url&) { return false; }
bool is_community_game_url(const Url&) { return false; }
void open_in_browser(const Url&) {}
bool is_engine_origin(const Url&) { return false; }
bool is_public_https(const Url&) { return false; }
bool allow_navigation(const Url&, const std::optional<Url>&) { return false; }

}  // namespace vtl::desktop
