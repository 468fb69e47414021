// Questions about the application bundle the shell runs from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vtl::desktop {

std::optional<std::filesystem::path> locate_packaged_cli();
const std::optional<std::string>& get_bundle_identifier();
bool is_same_path(const std::filesystem::path& a, const std::filesystem::path& b);
bool needs_app_move(const std::filesystem::path& tool);

}  // namespace vtl::desktop
