#include "src/main/navigation.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "src/main/address_rules.h"
#include "src/main/data_folder.h"
#include "src/main/engine.h"
#include "src/main/main_window.h"
#include "src/main/programs.h"
#include "vtl/process.h"

namespace vtl::desktop {

namespace fs = std::filesystem;

std::atomic<uint64_t> PAGE_WINDOW_COUNTER{0};

namespace {

struct DownloadRecord {
  Url url;
  fs::path path;
};

// DOWNLOADS: downloads in progress, in the order they were requested. Held for one
// append or one search-and-remove only.
std::mutex downloads_mutex;
std::vector<DownloadRecord> downloads;

bool loads_in_place(std::string_view scheme) {
  return scheme == "about" || scheme == "blob" || scheme == "data";
}

// A suggested name is only a name: its last component is kept, and "." or ".."
// counts as no name, so the download never leaves the Downloads folder.
std::string download_file_name(const fs::path& destination) {
  std::string name = process::lossy_utf8(destination.filename().string());
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

bool path_exists(const fs::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// "name", then "stem 2.ext", "stem 3.ext", … : the first that is not taken.
fs::path free_download_path(const fs::path& folder, const std::string& name) {
  fs::path candidate = folder / name;
  if (!path_exists(candidate)) return candidate;
  // A leading dot starts a name, not an extension.
  size_t dot = name.rfind('.');
  std::string stem = name;
  std::string extension;
  if (dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  for (uint64_t n = 2;; ++n) {
    candidate = folder / (stem + " " + std::to_string(n) + extension);
    if (!path_exists(candidate)) return candidate;
  }
}

bool on_download_requested(fw::DownloadRequested& requested) {
  std::string name = download_file_name(requested.destination);
  std::optional<fs::path> home = home_dir();
  if (!home) return false;
  fs::path folder = *home / "Downloads";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  requested.destination = free_download_path(folder, name);
  std::lock_guard lock(downloads_mutex);
  downloads.push_back(DownloadRecord{requested.url, requested.destination});
  return true;
}

void on_download_finished(const fw::DownloadFinished& finished) {
  std::optional<fs::path> path;
  {
    std::lock_guard lock(downloads_mutex);
    for (auto it = downloads.begin(); it != downloads.end(); ++it) {
      if (it->url.href() == finished.url.href()) {
        path = std::move(it->path);
        downloads.erase(it);
        break;
      }
    }
  }
  // The path chosen at the request is revealed; the event's own path is not used.
  if (path && finished.success) {
    (void)process::spawn_detached(system_program("open"), {"-R", path->string()});
  }
}

}  // namespace

bool on_shell_navigation(const fw::AppHandle& app, const std::optional<Url>& engine_url,
                         const fw::NavigationRequest& request) {
  const Url& url = request.url;
  const std::string scheme = url.scheme();
  if (!engine_url) {
    // The error page's buttons.
    if (scheme == "retry" || scheme == "stop-and-retry") {
      const bool stop_first = scheme == "stop-and-retry";
      std::weak_ptr<fw::App> weak = app;
      auto retry = [weak, stop_first] {
        if (auto app = weak.lock()) retry_engine(app, stop_first);
      };
      if (!NavigationEffects::hold(scheme, retry)) retry();
      return false;
    }
    return true;
  }
  if (is_same_origin(url, *engine_url)) return true;
  if (loads_in_place(scheme)) return true;
  if (!MAIN_FRAME_NAVIGATION && (is_loopback_url(url) || is_community_game_url(url))) {
    return true;
  }
  open_in_browser(url);
  return false;
}

fw::NewWindowResponse on_shell_new_window(const fw::AppHandle& app,
                                          const std::optional<Url>& engine_url,
                                          const fw::NewWindowRequest& request) {
  if (!engine_url || !is_same_origin(request.url, *engine_url)) {
    open_in_browser(request.url);
    return fw::NewWindowResponse::deny();
  }
  uint64_t n = PAGE_WINDOW_COUNTER.fetch_add(1);
  // WebKit loads the requested address into the new view itself.
  fw::WindowDescription description = build_shell_window(
      app, "page-" + std::to_string(n), fw::WebViewUrl::external("about:blank"), engine_url);
  description.title = "Vortle";
  if (request.features.size) description.inner_size = *request.features.size;
  if (request.features.position) description.position = request.features.position;
  description.opener = request.features.opener;
  auto built = app->build_window(std::move(description));
  if (!built.ok()) return fw::NewWindowResponse::deny();
  fw::WindowPtr window = *built;
  window->on_event(on_page_window_event);
  return fw::NewWindowResponse::create(std::move(window));
}

bool on_shell_download(const fw::WebViewPtr&, fw::DownloadEvent& event) {
  if (auto* requested = std::get_if<fw::DownloadRequested>(&event.event)) {
    return on_download_requested(*requested);
  }
  on_download_finished(std::get<fw::DownloadFinished>(event.event));
  return true;
}

}  // namespace vtl::desktop
