/*
 * Resolves a system program's name to the path the shell runs. system_program supplies the running
 * executable to system_program_beside, which checks the disk on each call.
 */
#include "src/main/programs.h"

#include <unistd.h>

#include <system_error>

#include "vtl/process.h"

namespace vtl::desktop {

namespace fs = std::filesystem;

std::string system_program_beside(const std::optional<fs::path>& executable,
                                  std::string_view program) {
  // Only the last path part counts: "/usr/bin/osascript" looks for "standins/osascript" beside the
  // executable.
  const fs::path name = fs::path(program).filename();
  if (executable && executable->has_parent_path() && !name.empty()) {
    fs::path standin = executable->parent_path() / "standins" / name;
    std::error_code ec;
    if (fs::is_regular_file(standin, ec) && ::access(standin.c_str(), X_OK) == 0) {
      return standin.string();
    }
  }
  return std::string(program);
}

bool is_standin(const std::string& program) {
  return fs::path(program).parent_path().filename() == "standins";
}

std::string system_program(std::string_view name) {
  return system_program_beside(process::current_executable(), name);
}

}  // namespace vtl::desktop
