// Finding, reusing and starting the engine through its command-line tool.
#pragma once

#include <atomic>
#include <string>
#include <variant>
#include <vector>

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
};

void show_main_window(const fw::AppHandle& app);
void retry_engine(const fw::AppHandle& app, bool stop_first);
bool is_smoke_mode();

}  // namespace vtl::desktop
