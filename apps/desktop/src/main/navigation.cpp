#include "src/main/navigation.h"

namespace vtl::desktop {

// Placeholders until shell navigation lands: keep the window where it is.
bool on_shell_navigation(const fw::AppHandle&, const std::optional<Url>&,
                         const fw::NavigationRequest&) {
  return true;
}
fw::NewWindowResponse on_shell_new_window(const fw::AppHandle&, const std::optional<Url>&,
                                          const fw::NewWindowRequest&) {
  return fw::NewWindowResponse::deny();
}
bool on_shell_download(const fw::WebViewPtr&, fw::DownloadEvent&) { return false; }

}  // namespace vtl::desktop
