// Questions about the application bundle the shell runs from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vtl::desktop {

// The tool "vtl" beside the running executable when the executable's canonical folder
// ends with "Contents/MacOS".
std::optional<std::filesystem::path> locate_packaged_cli();
// BUNDLE_IDENTIFIER: looked up once per process; none outside a ".app" bundle.
const std::optional<std::string>& get_bundle_identifier();
bool is_same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The application runs translocated or from a mounted disk image.
bool needs_app_move(const std::filesystem::path& tool);

// The same questions for an executable at a given path.
std::optional<std::filesystem::path> locate_packaged_cli_for(
    const std::optional<std::filesystem::path>& executable);
std::optional<std::string> detect_bundle_identifier_for(
    const std::optional<std::filesystem::path>& executable);
// CFBundleIdentifier of an XML property list; none when absent or empty.
std::optional<std::string> plist_bundle_identifier(std::string_view plist);
// Equal bytes, or equal components (repeated and trailing separators and "." other
// than a leading one do not count).
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vtl::desktop
