/*
 * Wires the shell into the framework and runs it from start to exit. make_app_spec registers the
 * hooks; setup_app then applies the early settings, publishes the application handle and shows the
 * main window. read_start_settings_early only saves time when it runs before setup_app, which
 * otherwise reads the settings itself. At exit, on_run_event starts a replacement process if a
 * restart path was stored, using the arguments kept by remember_arguments.
 */
#include "src/main/startup.h"

#include <pthread.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "config/app_config.h"
#include "src/game_view/game_view.h"
#include "src/mac_install/bundle.h"
#include "src/mac_install/cli_links.h"
#include "src/mac_install/restart.h"
#include "src/mac_notify/notify.h"
#include "src/main/data_folder.h"
#include "src/main/dispatch.h"
#include "src/main/drag_drop.h"
#include "src/main/engine.h"
#include "src/main/menu.h"
#include "src/main/shell_commands.h"
#include "src/webkit/webkit_plugin.h"
#include "src/window_state/window_state.h"
#include "vtl/encoding.h"
#include "vtl/process.h"

namespace vtl::desktop {

namespace {

constexpr size_t kContextStackSize = 8 * 1024 * 1024;

std::mutex app_handle_mutex;
fw::AppHandle APP_HANDLE;
std::once_flag notification_delegate_registered;
// Written once by `main` before any other thread exists.
std::vector<std::string> process_arguments;

void fill_app_handle(const fw::AppHandle& app) {
  std::lock_guard lock(app_handle_mutex);
  // The first handle stays; later calls change nothing.
  if (!APP_HANDLE) APP_HANDLE = app;
}

bool vtl_bin_set() {
  const char* bin = std::getenv("VTL_BIN");
  // An empty VTL_BIN counts as unset.
  return bin != nullptr && *bin != '\0';
}

// Shared between build_context_on_thread and its thread. It lives on the caller's stack, so the
// caller must join the thread before it reads the result or returns.
struct ContextJob {
  const std::function<fw::AppContext()>* build = nullptr;
  std::optional<fw::AppContext> context;
  std::string error;
};

void* run_context_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // An exception leaving a thread's start function would end the process, so it is turned into
  // text for the waiting caller.
  try {
    job->context = (*job->build)();
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown error";
  }
  return nullptr;
}

}  // namespace

fw::AppHandle app_handle() {
  std::lock_guard lock(app_handle_mutex);
  return APP_HANDLE;
}

std::string instance_identifier(std::string_view configured,
                                const std::optional<std::string>& engine_home) {
  std::string identifier(configured);
  if (engine_home) {
    // Sixteen digits and the terminating null. The zero padding keeps the length fixed for small
    // hashes.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016" PRIx64, fnv1a64(*engine_home));
    identifier += ".home";
    identifier += digits;
  }
  return identifier;
}

void remember_arguments(int argc, char** argv) {
  process_arguments.assign(argv, argv + argc);
}

std::vector<std::string> relaunch_arguments(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  // Starts at 1 because the program path is passed separately when the replacement is started.
  for (size_t i = 1; i < argv.size(); ++i) {
    if (process::lossy_utf8(argv[i]).starts_with("-psn_")) continue;
    out.push_back(argv[i]);
  }
  return out;
}

Result<fw::AppContext> build_context_on_thread(const std::function<fw::AppContext()>& build) {
  ContextJob job;
  job.build = &build;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return Error{"unable to create thread with 8MiB stack"};
  pthread_t thread;
  // Holds the first error: if the stack size is refused, no thread is created. The attributes are
  // destroyed on both paths, and the join runs only for a thread that exists.
  int created = pthread_attr_setstacksize(&attr, kContextStackSize);
  if (created == 0) created = pthread_create(&thread, &attr, run_context_job, &job);
  pthread_attr_destroy(&attr);
  if (created != 0) return Error{"unable to create thread with 8MiB stack"};
  pthread_join(thread, nullptr);
  // An empty context means the build threw, and job.error then holds the reason.
  if (!job.context) {
    return Error{"the generated application context failed during creation: " + job.error};
  }
  return std::move(*job.context);
}

fw::AppSpec make_app_spec(fw::AppContext context) {
  fw::AppSpec spec;
  spec.context = std::move(context);
  spec.single_instance = on_second_instance;
  spec.plugins.push_back(
      fw::Plugin{"webkit", std::string(MOVEMENT_FIX_SCRIPT), install_webkit_tweaks});
  spec.menu = build_app_menu;
  spec.on_menu_event = on_menu_event;
  spec.on_window_event = track_game_window_events;
  spec.on_drag_drop = on_webview_drag_drop;
  spec.on_command = dispatch_command;
  spec.on_permission = decide_permission;
  spec.setup = setup_app;
  return spec;
}

namespace {
std::future<UiSettings> early_settings;
}  // namespace

void read_start_settings_early() {
  try {
    // The explicit launch policy starts the read now; a deferred one would run only when setup_app
    // asks for the result.
    early_settings = std::async(std::launch::async, read_ui_settings);
    // Fills SYSTEM_PREFERS_CHINESE; the menu waits for it when it comes first.
    std::thread([] { (void)system_prefers_chinese(); }).detach();
  } catch (const std::system_error&) {
    // Without threads the setup hook and the menu read these themselves.
  }
}

Status setup_app(const fw::AppHandle& app) {
  // get() waits for a read still in progress and uses up the future, so a later call would read
  // the settings directly.
  UiSettings settings = early_settings.valid() ? early_settings.get() : read_ui_settings();
  if (settings.app_icon == "blue") set_dock_icon(app, APP_ICON_BLUE_PNG);
  // The handle is published before the notification delegate, the escape monitor and the main
  // window are set up, so code they trigger can already get it from app_handle().
  fill_app_handle(app);
  if (get_bundle_identifier()) {
    std::call_once(notification_delegate_registered, register_notification_delegate);
  }
  // The silent link refresh: only for a real, settled bundle on its own engine.
  if (!is_smoke_mode() && !custom_engine_home() && !vtl_bin_set()) {
    // The links are refreshed only when a packaged tool is found and needs_app_move answers false
    // for it.
    if (auto tool = locate_packaged_cli(); tool && !needs_app_move(*tool)) {
      refresh_cli_links(*tool);
    }
  }
  install_cursor_override();
  install_escape_monitor(app);
  show_main_window(app);
  return ok_status();
}

void on_second_instance(const fw::AppHandle& app, std::vector<std::string>, std::string) {
  show_main_window(app);
}

void on_run_event(const fw::AppHandle& app, const fw::RunEvent& event) {
  switch (event.kind) {
    // Only an exit request without a code is held back, and only while an engine start is running.
    // An exit that carries a code goes ahead.
    case fw::RunEvent::Kind::ExitRequested:
      // The last window went away while a retry is between two main windows.
      if (!event.exit_code && ENGINE_START_RUNNING.load()) event.prevent_exit();
      break;
    case fw::RunEvent::Kind::Exit: {
      // Runs on every exit, before the restart check, so the window frame is written before a
      // replacement can start.
      flush_window_frame();
      auto path = take_restart_path();
      if (!path) break;
      // The single-instance hold must go before the new process starts; otherwise the new process
      // could be treated as a second start of this one.
      app->release_single_instance();
      // The replacement gets its own process group and null standard streams, so it is not tied to
      // those of the process that is ending.
      auto started = process::spawn_detached(path->string(), relaunch_arguments(process_arguments),
                                             {.new_process_group = true, .null_stdio = true});
      if (!started.ok())
        std::fprintf(stderr, "Could not reopen Vortle: %s\n", started.error().c_str());
      break;
    }
    case fw::RunEvent::Kind::Reopen:
      show_main_window(app);
      break;
    default:
      break;
  }
}

}  // namespace vtl::desktop
