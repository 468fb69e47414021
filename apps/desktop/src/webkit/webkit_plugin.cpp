#include "src/webkit/webkit_plugin.h"

namespace vtl::desktop {

// The WebKit adjustments are not built yet.
const std::string_view MOVEMENT_FIX_SCRIPT = "";
void install_webkit_tweaks(const fw::WebViewPtr&) {}

}  // namespace vtl::desktop
