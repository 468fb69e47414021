// Start-up and lifecycle: the setup hook, the second start, run events, and the
// application identifier of a custom engine home.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vtl/fw/app.h"
#include "vtl/result.h"

namespace vtl::desktop {

// APP_HANDLE: the application handle, filled once by `setup_app`; null before.
fw::AppHandle app_handle();

// Starts, on threads of their own, what the setup hook and the menu read first
// ("ui.json", the system's language list), so that they overlap the start.
void read_start_settings_early();
Status setup_app(const fw::AppHandle& app);
void on_second_instance(const fw::AppHandle& app, std::vector<std::string> args, std::string cwd);
void on_run_event(const fw::AppHandle& app, const fw::RunEvent& event);

// The configured identifier, followed for a custom engine home by ".home" and the
// 16 hexadecimal digits of the home text's 64-bit FNV-1a hash.
std::string instance_identifier(std::string_view configured,
                                const std::optional<std::string>& engine_home);

// The process's own arguments, kept by `main` for a relaunch.
void remember_arguments(int argc, char** argv);
// A relaunch's arguments: all but the first, without any that begin with "-psn_".
std::vector<std::string> relaunch_arguments(const std::vector<std::string>& argv);

// Runs `build` on a thread with an 8 MiB stack and waits for it. The error is
// "unable to create thread with 8MiB stack" or a line saying that building failed.
Result<fw::AppContext> build_context_on_thread(const std::function<fw::AppContext()>& build);

// The framework registrations of the shell, in start-up order.
fw::AppSpec make_app_spec(fw::AppContext context);

}  // namespace vtl::desktop
