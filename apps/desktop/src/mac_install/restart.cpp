/*
 * Hands over one path between threads under a mutex: setting replaces it, taking empties it.
 */
#include "src/mac_install/restart.h"

#include <mutex>

namespace vtl::desktop {

namespace {
std::mutex restart_mutex;
std::optional<std::filesystem::path> restart_path;
}  // namespace

void set_restart_path(std::filesystem::path path) {
  std::lock_guard lock(restart_mutex);
  restart_path = std::move(path);
}
std::optional<std::filesystem::path> take_restart_path() {
  std::lock_guard lock(restart_mutex);
  auto out = std::move(restart_path);
  // A moved-from optional still holds a value, so only this reset empties it.
  restart_path.reset();
  return out;
}

}  // namespace vtl::desktop
