// The built-in application configuration: identity, embedded assets, icons and the
// command-access table, turned into the framework's context once at start.
#pragma once

#include <cstdint>
#include <span>

#include "vtl/fw/context.h"

namespace vtl::desktop {

// The two dock icons as whole PNG files.
extern const std::span<const uint8_t> APP_ICON_BLACK_PNG;
extern const std::span<const uint8_t> APP_ICON_BLUE_PNG;
// The pixels of the black icon, decoded at build time: RGBA rows, top to bottom.
extern const std::span<const uint8_t> DEFAULT_WINDOW_ICON_RGBA;
inline constexpr uint32_t kDefaultWindowIconWidth = 1024;
inline constexpr uint32_t kDefaultWindowIconHeight = 1024;
// The same picture scaled at build time to these sizes, one after the other.
extern const std::span<const uint8_t> DEFAULT_WINDOW_ICON_SIZES_RGBA;
inline constexpr uint32_t kDefaultWindowIconSizes[] = {256, 128, 64, 48, 32, 24, 16};
// The error page, "/index.html" of the asset table, as stored: Brotli-compressed.
extern const std::span<const uint8_t> ERROR_PAGE_BROTLI;

// The embedded asset table: "/index.html", the error page, Brotli-compressed.
fw::EmbeddedAssetTable make_embedded_assets();
fw::AppContext build_app_context(fw::EmbeddedAssetTable assets);

}  // namespace vtl::desktop
