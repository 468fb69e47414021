#include "src/main/data_folder.h"

namespace vtl::desktop {

// Minimal placeholder; lands with the start-up sequence.
std::optional<std::filesystem::path> home_dir() { return std::nullopt; }
std::optional<std::filesystem::path> data_folder() { return std::nullopt; }
bool ui_language() { return false; }
bool system_prefers_chinese() { return false; }

}  // namespace vtl::desktop
