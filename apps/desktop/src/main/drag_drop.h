// File drags over shell pages, reported to the page under the pointer as vtl-file-drop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vtl/fw/app.h"
#include "vtl/json.h"
#include "vtl/tasks.h"

namespace vtl::desktop {

// The application-wide drag handler (main thread). Answers whether the drag reached a
// trusted shell page.
bool on_webview_drag_drop(const fw::WebViewPtr& webview, const fw::DragDropEvent& event);
// DRAG_HOVER_LABELS: insert answers whether the label was new, remove whether it was
// there.
bool track_drag_hover(const std::string& label, bool insert);
// A drop's task: describes the paths on the blocking pool (its worker is free
// meanwhile), then dispatches "drop", or "leave" when nothing could be described, in
// the document that received the drop only.
tasks::Task<void> finish_file_drop(fw::WebViewPtr webview, fw::DocumentId document,
                                   std::vector<std::filesystem::path> paths, double x, double y);
// Dispatches vtl-file-drop with `detail` in the view, or only in `document` of it;
// failures are ignored.
void dispatch_file_drop(const fw::WebViewPtr& webview, const Json& detail,
                        const std::optional<fw::DocumentId>& document = std::nullopt);

}  // namespace vtl::desktop
