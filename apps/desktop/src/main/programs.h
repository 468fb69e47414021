// The system programs the shell runs (open, defaults, osascript): the stand-in beside
// the running executable (in its folder "standins") when there is one, else the bare name for the search path.
#pragma once

#include <string>
#include <string_view>

namespace vtl::desktop {

std::string system_program(std::string_view name);

}  // namespace vtl::desktop
