// File drags over shell pages.
#pragma once

#include <string>

#include "vtl/fw/app.h"

namespace vtl::desktop {

bool on_webview_drag_drop(const fw::WebViewPtr& webview, const fw::DragDropEvent& event);
bool track_drag_hover(const std::string& label, bool insert);

}  // namespace vtl::desktop
