// The system programs the shell runs (open, defaults, osascript): the stand-in beside
// the running executable (in its folder "standins") when there is one, else the bare name for the
// search path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vtl::desktop {

std::string system_program(std::string_view name);
// The same rule for an executable at `executable` (none: the bare name).
std::string system_program_beside(const std::optional<std::filesystem::path>& executable,
                                  std::string_view name);

}  // namespace vtl::desktop
