// Folder choosers: the system's folder dialog through an osascript program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vtl/json.h"
#include "vtl/result.h"
#include "vtl/tasks.h"

namespace vtl::desktop {

// The chooser programs handed to osascript; the initial folder is their one argument.
extern const std::string_view kSingleFolderProgram;
extern const std::string_view kMultipleFolderProgram;

// Where the dialog opens for the page's `initial`: "~" and "~/…" are the home folder
// (`home_dir`); only an existing folder counts.
std::optional<std::filesystem::path> expand_initial_folder(
    const std::optional<std::string>& initial);
std::optional<std::filesystem::path> expand_initial_folder_with(
    const std::optional<std::string>& initial, const std::optional<std::filesystem::path>& home);

// The chooser's output: NUL-separated paths, trailing "/" removed (the root stays "/").
std::vector<std::string> split_chosen_paths(std::string_view output);

// Runs the chooser (`osascript`: a path or a bare name); empty when the user cancelled.
Result<std::vector<std::string>> choose_folders(const std::string& osascript,
                                                const std::optional<std::filesystem::path>& initial,
                                                bool multiple);

// For the blocking pool: the chosen path or null; the chosen paths.
Result<Json> run_pick_folder_task(const std::string& osascript,
                                  const std::optional<std::filesystem::path>& initial);
Result<Json> run_pick_folders_task(const std::string& osascript,
                                   const std::optional<std::filesystem::path>& initial);

// For tests: the program the commands run in place of osascript; none sets it back.
void set_chooser_program_for_testing(std::optional<std::string> program);

// The commands' bodies, after the caller check: the task on the blocking pool, awaited.
tasks::Task<Result<Json>> pick_folder(const std::optional<std::string>& initial);
tasks::Task<Result<Json>> pick_folders(const std::optional<std::string>& initial);

}  // namespace vtl::desktop
