#include "src/mac_install/cli_links.h"

namespace vtl::desktop {

// The link installer is not built yet.
void refresh_cli_links(const std::filesystem::path&) {}
void install_cli_from_menu(fw::AppHandle) {}

}  // namespace vtl::desktop
