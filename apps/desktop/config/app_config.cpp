#include "config/app_config.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "config/access_table.h"
#include "config/constants.h"

namespace vtl::desktop {

namespace {

// The property list macOS reads from a bare executable for its process name; inside
// the bundle, Contents/Info.plist counts. Kept in a section of its own so tools can
// find it, and marked used so it stays although no code reads it.
__attribute__((used, section(".vtl_info_plist"))) const char kEmbeddedInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>CFBundleName</key>\n"
    "\t<string>Vortle</string>\n"
    "\t<key>CFBundleShortVersionString</key>\n"
    "\t<string>0.0.0-beta.6.1</string>\n"
    "\t<key>CFBundleVersion</key>\n"
    "\t<string>0.0.0-beta.6.1</string>\n"
    "</dict>\n"
    "</plist>\n";

}  // namespace

fw::EmbeddedAssetTable make_embedded_assets() {
  std::map<std::string, fw::Asset> assets;
  assets.emplace("/index.html",
                 fw::Asset{{ERROR_PAGE_BROTLI.begin(), ERROR_PAGE_BROTLI.end()}, true});
  return fw::EmbeddedAssetTable(std::move(assets));
}

fw::AppContext build_app_context(fw::EmbeddedAssetTable assets) {
  fw::AppContext ctx;

  ctx.config.identifier = std::string(kIdentifier);
  // One desktop entry for every engine home's shell.
  ctx.config.application_id = std::string(kIdentifier);
  ctx.config.product_name = std::string(kProductName);
  ctx.config.version = std::string(kVersion);
  ctx.config.frontend_dist = std::string(kFrontendDist);
  ctx.config.bundle_icons = {std::string(kBundleIconPng), std::string(kBundleIconIco)};
  ctx.config.minimum_system_version = std::string(kMinimumSystemVersion);

  ctx.assets = std::make_shared<const fw::EmbeddedAssetTable>(std::move(assets));

  ctx.dock_icon_png.assign(APP_ICON_BLACK_PNG.begin(), APP_ICON_BLACK_PNG.end());
  ctx.default_window_icon = {kDefaultWindowIconWidth, kDefaultWindowIconHeight,
                             DEFAULT_WINDOW_ICON_RGBA};
  size_t offset = 0;
  for (uint32_t side : kDefaultWindowIconSizes) {
    size_t bytes = size_t{side} * side * 4;
    if (offset + bytes > DEFAULT_WINDOW_ICON_SIZES_RGBA.size()) break;
    ctx.window_icon_sizes.push_back(
        {side, side, DEFAULT_WINDOW_ICON_SIZES_RGBA.subspan(offset, bytes)});
    offset += bytes;
  }

  ctx.package.name = std::string(kProductName);
  // A constant of the program: parsing cannot fail.
  ctx.package.version = SemVer::parse(kVersion).value();
  ctx.package.authors = "";
  ctx.package.description = std::string(kDescription);
  ctx.package.package_name = std::string(kPackageName);

  ctx.manifest = build_permission_manifest();
  ctx.access = build_command_access_table();
  return ctx;
}

}  // namespace vtl::desktop
