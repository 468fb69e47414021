#include "src/mac_install/bundle.h"

namespace vtl::desktop {

// Minimal placeholder; lands with the bundle layout.
std::optional<std::filesystem::path> locate_packaged_cli() { return std::nullopt; }
const std::optional<std::string>& get_bundle_identifier() {
  static const std::optional<std::string> none;
  return none;
}
bool is_same_path(const std::filesystem::path& a, const std::filesystem::path& b) { return a == b; }
bool needs_app_move(const std::filesystem::path&) { return false; }

}  // namespace vtl::desktop
