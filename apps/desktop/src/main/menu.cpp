#include "src/main/menu.h"

namespace vtl::desktop {

// Placeholders until the application menu lands.
Result<fw::Menu> build_app_menu(const fw::AppHandle&) { return fw::Menu{}; }
void on_menu_event(const fw::AppHandle&, const std::string&) {}

}  // namespace vtl::desktop
