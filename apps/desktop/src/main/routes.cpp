#include "src/main/routes.h"

namespace vtl::desktop {

// Placeholders until routes and zoom land.
void open_route(const fw::AppHandle&, const std::string&) {}
void navigate_page(const fw::WebViewPtr&, const std::string&) {}
std::optional<std::string> take_pending_route() { return std::nullopt; }
uint32_t apply_zoom(const fw::AppHandle&, uint32_t percent) { return percent; }
uint32_t zoom_percent() { return 100; }

}  // namespace vtl::desktop
