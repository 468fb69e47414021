#include "src/main/main_window.h"

#include <mutex>

namespace vtl::desktop {

// Minimal placeholder; the main window lands with the start-up sequence.
namespace {
std::mutex engine_url_mutex;
std::optional<Url> engine_url_value;
bool main_ready_value = false;
}  // namespace

std::optional<Url> engine_url() {
  std::lock_guard lock(engine_url_mutex);
  return engine_url_value;
}
void set_engine_url(Url url) {
  std::lock_guard lock(engine_url_mutex);
  engine_url_value = std::move(url);
}
bool main_ready() { return main_ready_value; }
void set_main_ready(bool ready) { main_ready_value = ready; }
void open_main_window(EngineStartOutcome) {}
fw::WindowDescription build_shell_window(const fw::AppHandle&, std::string label,
                                         fw::WebViewUrl url, const std::optional<Url>&) {
  fw::WindowDescription d;
  d.label = std::move(label);
  d.url = std::move(url);
  return d;
}
void on_shell_page_load(const fw::WebViewPtr&, const fw::PageLoadEvent&) {}
void on_page_window_event(const fw::WindowPtr&, const fw::WindowEvent&) {}
void bring_to_front(const fw::WindowPtr& window) {
  (void)window->show();
  (void)window->unminimize();
  (void)window->focus();
}

}  // namespace vtl::desktop
