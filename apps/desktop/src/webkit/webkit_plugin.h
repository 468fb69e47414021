// The shell's own plugin "webkit": adjustments made to every web view.
#pragma once

#include <string_view>

#include "vtl/fw/app.h"

namespace vtl::desktop {

extern const std::string_view MOVEMENT_FIX_SCRIPT;
void install_webkit_tweaks(const fw::WebViewPtr& webview);

}  // namespace vtl::desktop
