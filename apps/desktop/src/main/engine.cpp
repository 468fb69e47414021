#include "src/main/engine.h"

#include <cstdlib>
#include <cstring>

namespace vtl::desktop {

// Minimal placeholder; engine supervision lands with the start-up sequence.
std::atomic<bool> ENGINE_START_RUNNING{false};
void show_main_window(const fw::AppHandle&) {}
void retry_engine(const fw::AppHandle&, bool) {}
bool is_smoke_mode() {
  const char* v = std::getenv("VTL_DESKTOP_SMOKE");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace vtl::desktop
