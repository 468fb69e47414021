// Finding, reusing and starting the engine through its command-line tool.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/main/data_folder.h"
#include "vtl/fw/app.h"
#include "vtl/json.h"
#include "vtl/result.h"
#include "vtl/url.h"

namespace vtl::desktop {

// ENGINE_START_RUNNING: an engine start is under way.
extern std::atomic<bool> ENGINE_START_RUNNING;

struct EngineFailure {
  std::string message;
  bool offer_stop = false;
};

struct EngineStartJob {
  fw::AppHandle app;
  bool stop_first = false;
};

struct EngineStartOutcome {
  fw::AppHandle app;
  std::variant<Url, EngineFailure> result;
  std::atomic<bool>* running = &ENGINE_START_RUNNING;
  // "ui.json" as read just after the engine answered; none: read it on creation.
  std::optional<UiSettings> settings = std::nullopt;
};

void show_main_window(const fw::AppHandle& app);
void retry_engine(const fw::AppHandle& app, bool stop_first);
bool is_smoke_mode();

// Starts the engine-start thread; when it cannot be started the claim on
// ENGINE_START_RUNNING is given up and false is answered.
bool spawn_engine_start(EngineStartJob job);
// The engine-start thread's body: runs the tool, posts the outcome to the main thread.
void start_engine(EngineStartJob job);
// One run of the tool with "--json" appended: the reply's `data`, or an error text.
Result<Json> call_engine(const std::vector<std::string>& args);
Result<Json> call_engine_with(const std::string& tool, const std::vector<std::string>& args);
// VTL_BIN, the tool beside the executable, ~/.local/bin/vtl, else "vtl".
std::string find_cli();
std::string find_cli_for(const std::optional<std::filesystem::path>& executable);

// The smoke-test hold thread's body: waits, then asks the application to exit with 0.
void smoke_hold(const fw::AppHandle& app);
// VTL_DESKTOP_SMOKE_HOLD in milliseconds: 500 when missing or unreadable.
uint64_t smoke_hold_millis(const std::optional<std::string>& value);

// What a running engine's status says about the bundle's engine copy.
enum class EngineDecision { Reuse, Stop, Conflict };
struct BundleEngine {
  std::filesystem::path runtime;  // "node" of Resources/vtl
  std::string version;            // VERSION of Resources/vtl, trimmed
};
EngineDecision decide_engine(const Json& status, const BundleEngine& bundle);
// The conflict text for the first status, in Chinese or English.
std::string conflict_message(const Json& status, bool chinese);
// The bundle's engine copy beside the packaged tool, or the error text to show.
Result<BundleEngine> bundle_engine(const std::filesystem::path& packaged_tool);
// VTL_DESKTOP_DEV_URL applied to the engine's address.
Result<Url> apply_dev_url(Url engine, std::string_view dev_value);

using EngineCall = std::function<Result<Json>(const std::vector<std::string>&)>;
// Everything an engine start does before its post. `packaged` is the packaged tool when
// the bundle check applies (none with VTL_BIN set or outside a bundle).
std::variant<Url, EngineFailure> run_engine_start(
    bool stop_first, const EngineCall& call, const std::optional<std::filesystem::path>& packaged);

// Replaces how the engine-start thread is started (a throw simulates a failure).
void set_engine_thread_starter_for_testing(std::function<void(std::function<void()>)> starter);

}  // namespace vtl::desktop
