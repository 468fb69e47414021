// The shell's identity and other constants of the product.
#pragma once

#include <string_view>

namespace vtl::desktop {

inline constexpr std::string_view kIdentifier = "test.vortle.desktop";
inline constexpr std::string_view kProductName = "Vortle";
inline constexpr std::string_view kVersion = "0.0.0-beta.6.1";
inline constexpr std::string_view kDescription =
    "Vortle's desktop shell: the engine's web UI in a window";
inline constexpr std::string_view kPackageName = "vortle-desktop";
// Bundler values of the configuration; the running shell only reports them.
inline constexpr std::string_view kFrontendDist = "page";
inline constexpr std::string_view kBundleIconPng = "icons/icon.png";
inline constexpr std::string_view kBundleIconIco = "icons/icon.ico";
inline constexpr std::string_view kMinimumSystemVersion = "10.13";
// The product's public game site; its subdomains host community games.
inline constexpr std::string_view kGameSiteDomain = "vortle.example";

}  // namespace vtl::desktop
