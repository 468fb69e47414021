// Home and data folders, the UI language and the custom engine home.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vtl::desktop {

std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> data_folder();
bool ui_language();              // true: Simplified Chinese
bool system_prefers_chinese();   // SYSTEM_PREFERS_CHINESE, computed once

}  // namespace vtl::desktop
