/*
 * Translates native file drags over a shell page into vtl-file-drop events that run as script in
 * that page. A shared set remembers which views have been told of a drag, so "over" and "leave"
 * follow only an "enter" that was reported. A drop ends that state at once and leaves the
 * description of its files to a task, which addresses the document that received it.
 */
#include "src/main/drag_drop.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <utility>

#include "src/clipboard/clipboard.h"
#include "src/main/dispatch.h"
#include "src/main/routes.h"
#include "vtl/tasks.h"

namespace vtl::desktop {

namespace {

struct HoverLabels {
  std::mutex mutex;
  std::set<std::string> labels;
};

HoverLabels& drag_hover_labels() {
  static HoverLabels hover;
  return hover;
}

// JSON has no NaN or infinity, so such a coordinate is sent as null.
Json coordinate(double value) {
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

Json positioned(const char* kind, double x, double y) {
  return Json{{"kind", kind}, {"x", coordinate(x)}, {"y", coordinate(y)}};
}

Json leave_detail() {
  return Json{{"kind", "leave"}};
}

bool is_hovering(const std::string& label) {
  HoverLabels& hover = drag_hover_labels();
  std::lock_guard lock(hover.mutex);
  return hover.labels.contains(label);
}

}  // namespace

bool track_drag_hover(const std::string& label, bool insert) {
  HoverLabels& hover = drag_hover_labels();
  std::lock_guard lock(hover.mutex);
  // The answer comes from the same locked step as the change, so a caller can act on it without a
  // second lookup.
  return insert ? hover.labels.insert(label).second : hover.labels.erase(label) > 0;
}

void dispatch_file_drop(const fw::WebViewPtr& webview, const Json& detail,
                        const std::optional<fw::DocumentId>& document) {
  // The compact JSON is placed in the script as a JavaScript object literal.
  std::string script =
      "dispatchEvent(new CustomEvent('vtl-file-drop', { detail: " + json::to_compact(detail) +
      " }))";
  (void)(document ? webview->eval_in(*document, script) : webview->eval(script));
}

bool on_webview_drag_drop(const fw::WebViewPtr& webview, const fw::DragDropEvent& event) {
  if (!require_trusted_page(webview).ok()) return false;
  const std::string label = webview->label();
  // Pages see their own coordinates at the current zoom.
  const double factor = std::max<uint32_t>(zoom_percent(), 50) / 100.0;
  const double x = event.position.x / factor;
  const double y = event.position.y / factor;
  using Kind = fw::DragDropEvent::Kind;
  switch (event.kind) {
    case Kind::Enter:
      // A drag without files is not announced, and any older mark is removed so that "over" stays
      // silent too.
      if (event.paths.empty()) {
        track_drag_hover(label, false);
        break;
      }
      track_drag_hover(label, true);
      {
        Json detail = positioned("enter", x, y);
        detail["count"] = event.paths.size();
        dispatch_file_drop(webview, detail);
      }
      break;
    case Kind::Over:
      if (is_hovering(label)) dispatch_file_drop(webview, positioned("over", x, y));
      break;
    case Kind::Drop:
      track_drag_hover(label, false);
      // The page may have seen "enter", so it gets a "leave" to end its hover state.
      if (event.paths.empty()) {
        dispatch_file_drop(webview, leave_detail());
        break;
      }
      // The description is ready later, when another document may show: it is the
      // receiving document's alone.
      if (Result<fw::DocumentId> document = webview->document(); document.ok()) {
        tasks::Runtime::global().spawn(
            finish_file_drop(webview, std::move(document).value(), event.paths, x, y));
      }
      break;
    case Kind::Leave:
      if (track_drag_hover(label, false)) dispatch_file_drop(webview, leave_detail());
      break;
  }
  return true;
}

tasks::Task<void> finish_file_drop(fw::WebViewPtr webview, fw::DocumentId document,
                                   std::vector<std::filesystem::path> paths, double x, double y) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const std::filesystem::path& path : paths) texts.push_back(path.native());
  auto describing = tasks::Runtime::global().blocking(
      [texts = std::move(texts)] { return describe_dropped_files(texts); });
  Result<std::vector<Json>> entries = co_await describing;
  // Failing and finding nothing look the same to the page.
  if (!entries.ok() || entries->empty()) {
    dispatch_file_drop(webview, leave_detail(), document);
    co_return;
  }
  Json detail = positioned("drop", x, y);
  detail["entries"] = Json(std::move(entries).value());
  dispatch_file_drop(webview, detail, document);
}

}  // namespace vtl::desktop
