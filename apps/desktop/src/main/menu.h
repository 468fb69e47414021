// The application menu and what its own items do.
#pragma once

#include <string>

#include "vtl/fw/app.h"

namespace vtl::desktop {

Result<fw::Menu> build_app_menu(const fw::AppHandle& app);
void on_menu_event(const fw::AppHandle& app, const std::string& id);

}  // namespace vtl::desktop
