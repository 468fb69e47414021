// A command round trip through the page bridge against a bare WebKitGTK script-message
// round trip (register_script_message_handler_with_reply), in the same run. Prints
// both per-call times and their ratio.
//
//   framework_gtk_bridge_bench [calls]     (default 2000; uses $DISPLAY when
//                                           VTL_TEST_DISPLAY is set, else its own Xvfb)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "display.h"
#include "vtl/fw/app.h"

using namespace vtl;
using namespace vtl::fw;

namespace {

int g_calls = 2000;
double g_bridge_ms = 0;
const char* g_phase = "the bridge round trips";

// Warms up, then times `calls` sequential round trips made by `call()`.
std::string timing_script(const std::string& call, const std::string& report) {
  return "(async () => { const n = " + std::to_string(g_calls) +
         "; for (let i = 0; i < 200; i++) await " + call +
         "; const t0 = performance.now(); for (let i = 0; i < n; i++) await " + call +
         "; const ms = performance.now() - t0; " + report + "; })();";
}

gboolean bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                      gpointer) {
  if (jsc_value_is_number(value)) {
    double bare_ms = jsc_value_to_double(value);
    double bridge = g_bridge_ms / g_calls * 1000, bare = bare_ms / g_calls * 1000;
    std::printf("calls: %d\n", g_calls);
    std::printf("bridge round trip: %.1f us per call\n", bridge);
    std::printf("bare script message round trip: %.1f us per call\n", bare);
    std::printf("ratio: %.2f (target <= 1.50)\n", bridge / bare);
    std::fflush(stdout);
    std::_Exit(0);
  }
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "pong");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void run_bare() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(bare_message),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  std::string page = "<script>" +
                     timing_script("window.webkit.messageHandlers.bench.postMessage('ping')",
                                   "window.webkit.messageHandlers.bench.postMessage(ms)") +
                     "</script>";
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://127.0.0.1/");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_calls = std::max(1, std::atoi(argv[1]));
  testing_gtk::start_display(false);

  std::string page = "<script>" +
                     timing_script("window.__VTL_BRIDGE__.invoke('ping', {})",
                                   "window.__VTL_BRIDGE__.invoke('result', {ms})") +
                     "</script>";
  std::map<std::string, Asset> assets;
  assets["/index.html"] = Asset{{page.begin(), page.end()}, false};

  AppSpec spec;
  spec.context.config.identifier = "org.vortle.bench";
  spec.context.assets = std::make_shared<EmbeddedAssetTable>(std::move(assets));
  CommandGrant grant;
  grant.webview_labels.push_back(*Glob::compile("main"));
  grant.context = CallerContext::local();
  spec.context.access.allowed["ping"] = {grant};
  spec.context.access.allowed["result"] = {grant};
  spec.on_command = [](CommandCall call) {
    if (call.name == "ping") return call.responder.resolve("pong");
    g_bridge_ms = call.args["ms"].get<double>();
    g_phase = "the bare script-message round trips";
    call.responder.resolve(nullptr);
    run_bare();
    return true;
  };
  spec.setup = [](const AppHandle& app) -> Status {
    WindowDescription d;
    d.label = "main";
    d.url = WebViewUrl::app("index.html");
    auto window = app->build_window(d);
    if (!window.ok()) return Error{window.error()};
    return {};
  };
  g_timeout_add_seconds(
      120,
      +[](gpointer) -> gboolean {
        std::fprintf(stderr, "timed out in %s\n", g_phase);
        std::_Exit(1);
      },
      nullptr);
  auto app = build_app(std::move(spec));
  if (!app.ok()) {
    std::fprintf(stderr, "could not start: %s\n", app.error().c_str());
    return 1;
  }
  (*app)->run({});
}
