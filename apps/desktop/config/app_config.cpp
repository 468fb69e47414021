#include "config/app_config.h"

#include <memory>

#include "config/access_table.h"
#include "config/constants.h"

namespace vtl::desktop {

// Placeholder data until the compiled-in page and icons land.
const std::span<const uint8_t> APP_ICON_BLACK_PNG{};
const std::span<const uint8_t> APP_ICON_BLUE_PNG{};
const std::span<const uint8_t> DEFAULT_WINDOW_ICON_RGBA{};

fw::EmbeddedAssetTable make_embedded_assets() { return {}; }

fw::AppContext build_app_context(fw::EmbeddedAssetTable assets) {
  fw::AppContext ctx;
  ctx.config.identifier = std::string(kIdentifier);
  ctx.config.product_name = std::string(kProductName);
  ctx.config.version = std::string(kVersion);
  ctx.assets = std::make_shared<const fw::EmbeddedAssetTable>(std::move(assets));
  ctx.access = build_command_access_table();
  ctx.manifest = build_permission_manifest();
  return ctx;
}

}  // namespace vtl::desktop
