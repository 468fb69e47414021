#include "src/main/drag_drop.h"

namespace vtl::desktop {

// Not built yet: drags are not reported to pages.
bool on_webview_drag_drop(const fw::WebViewPtr&, const fw::DragDropEvent&) { return false; }
bool track_drag_hover(const std::string&, bool) { return false; }

}  // namespace vtl::desktop
