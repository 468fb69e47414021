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
// The product's public game site; its subdomains host community games.
inline constexpr std::string_view kGameSiteDomain = "vortle.example";

}  // namespace vtl::desktop
