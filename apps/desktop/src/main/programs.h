// The system programs the shell runs (open, defaults, osascript): the stand-in beside
// the running executable (in its folder "standins") when there is one, else the program as
// named: a bare name for the search path, or a full path ("/usr/bin/osascript") as it is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vtl::desktop {

std::string system_program(std::string_view name);
// Whether `program` is one of those stand-ins: one that starts another program reports that
// start back (see process::DetachOptions::program_reports_start).
bool is_standin(const std::string& program);
// The same rule for an executable at `executable` (none: the program as named).
std::string system_program_beside(const std::optional<std::filesystem::path>& executable,
                                  std::string_view program);

}  // namespace vtl::desktop
