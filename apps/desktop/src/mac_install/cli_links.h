// The `vtl` command links in the user's command folders.
#pragma once

#include <filesystem>

#include "vtl/fw/app.h"

namespace vtl::desktop {

void refresh_cli_links(const std::filesystem::path& tool);
void install_cli_from_menu(fw::AppHandle app);

}  // namespace vtl::desktop
