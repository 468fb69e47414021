// RESTART_PATH: the executable to start again at the final exit.
#pragma once

#include <filesystem>
#include <optional>

namespace vtl::desktop {

void set_restart_path(std::filesystem::path path);
std::optional<std::filesystem::path> take_restart_path();

}  // namespace vtl::desktop
