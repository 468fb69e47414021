#include "src/main/shell_commands.h"

namespace vtl::desktop {

// Placeholders until the shell commands land.
void update_badge(const fw::AppHandle&, const std::string&, std::optional<uint32_t>) {}
void set_dock_icon(const fw::AppHandle& app, std::span<const uint8_t> png) {
  (void)app->set_app_icon_png(png);
}

}  // namespace vtl::desktop
