// A command round trip through the page bridge against a bare WebKitGTK script-message
// round trip (register_script_message_handler_with_reply), in the same run. Batches of
// each alternate, so that a busy machine slows both alike; prints the median time per
// call of each and their ratio.
//
//   framework_gtk_bridge_bench [calls per batch] [batches]   (default 500 and 7; uses
//   $DISPLAY when VTL_TEST_DISPLAY is set, else an Xvfb of its own)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display.h"
#include "vtl/fw/app.h"

using namespace vtl;
using namespace vtl::fw;

namespace {

int g_calls = 500;
int g_batches = 7;
WebViewPtr g_bridge_view;
WebKitWebView* g_bare_view = nullptr;
bool g_bridge_ready = false, g_bare_ready = false;
std::vector<double> g_bridge_us, g_bare_us;
int g_round = -1;  // -1: warming up

// Defines runBatch(n): n sequential round trips made by `call`, then `report(ms)`.
std::string batch_script(const std::string& call, const std::string& report) {
  // The calls are awaited one after another, so the elapsed time divided by n is the time of one
  // round trip. The report expression runs inside the function and can therefore name the local
  // ms.
  return "<script>window.runBatch = async (n) => { const t0 = performance.now(); "
         "for (let i = 0; i < n; i++) await " +
         call + "; const ms = performance.now() - t0; " + report + "; };</script>";
}

void run_bridge_batch() {
  (void)g_bridge_view->eval("runBatch(" + std::to_string(g_calls) + ")");
}

void run_bare_batch() {
  std::string script = "runBatch(" + std::to_string(g_calls) + ")";
  // Returns without waiting for the script; the page's own message with the time tells when the
  // batch is over.
  webkit_web_view_evaluate_javascript(g_bare_view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Sorts a copy, so the batches keep their order for the printout. The list must not be empty. An
// even count gives the upper middle value: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report() {
  double bridge = median(g_bridge_us), bare = median(g_bare_us);
  std::printf("calls: %d per batch, %d batches of each\n", g_calls, g_batches);
  std::printf("bridge round trip: %.1f us per call (median)\n", bridge);
  std::printf("bare script message round trip: %.1f us per call (median)\n", bare);
  std::printf("ratio: %.2f (target <= 1.50)\n", bridge / bare);
  // Every batch's time per call, for perf_table.py.
  std::printf("batches");
  for (double us : g_bridge_us) std::printf(" %.2f", us);
  std::printf(" |");
  for (double us : g_bare_us) std::printf(" %.2f", us);
  std::printf("\n");
  // _Exit() skips exit handlers and does not promise to flush streams, so the output is flushed by
  // hand.
  std::fflush(stdout);
  std::_Exit(0);
}

void start_when_ready() {
  // Both load handlers come here, and the later one starts the first batch. After that each
  // finished batch starts one of the other kind.
  if (g_bridge_ready && g_bare_ready) run_bridge_batch();
}

void bridge_batch_done(double ms) {
  // Milliseconds per batch to microseconds per call: 100 ms over 500 calls is 200 us.
  if (g_round >= 0) g_bridge_us.push_back(ms * 1000 / g_calls);
  run_bare_batch();
}

void bare_batch_done(double ms) {
  if (g_round >= 0) g_bare_us.push_back(ms * 1000 / g_calls);
  // The round rises only after the bare half, so both halves of a pair see the same number. The
  // pair at -1 is dropped; with 7 batches, rounds 0 to 6 are kept and report() ends the process at
  // 7.
  if (++g_round == g_batches) report();
  run_bridge_batch();
}

gboolean bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                      gpointer) {
  // One handler serves two kinds of message: a number is the time of a finished batch, anything
  // else is a ping to answer. The page does not await the report, so it gets no reply.
  if (jsc_value_is_number(value)) {
    bare_batch_done(jsc_value_to_double(value));
    return FALSE;
  }
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "pong");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void make_bare_view() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  // The signal's detail is the handler name registered above, and the page script posts to the
  // same name; all three have to agree.
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(bare_message),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_bare_view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  // The view keeps its own reference to the content manager.
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_bare_view));
  gtk_widget_show_all(window);
  // Connected before the page is loaded below, so the finished event cannot be missed.
  g_signal_connect(g_bare_view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     g_bare_ready = true;
                     start_when_ready();
                   }),
                   nullptr);
  std::string page = batch_script("window.webkit.messageHandlers.bench.postMessage('ping')",
                                  "window.webkit.messageHandlers.bench.postMessage(ms)");
  webkit_web_view_load_html(g_bare_view, page.c_str(), "http://127.0.0.1/");
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number. The floor of 1 keeps the division by g_calls valid
  // and, for the batches, leaves the median at least one value.
  if (argc > 1) g_calls = std::max(1, std::atoi(argv[1]));
  if (argc > 2) g_batches = std::max(1, std::atoi(argv[2]));
  testing_gtk::start_display(false);

  std::string page = batch_script("window.__VTL_BRIDGE__.invoke('ping', {})",
                                  "window.__VTL_BRIDGE__.invoke('result', {ms})");
  std::map<std::string, Asset> assets;
  assets["/index.html"] = Asset{{page.begin(), page.end()}, false};

  AppSpec spec;
  spec.context.config.identifier = "org.vortle.bench";
  spec.context.assets = std::make_shared<EmbeddedAssetTable>(std::move(assets));
  CommandGrant grant;
  grant.webview_labels.push_back(*Glob::compile("main"));
  grant.context = CallerContext::local();
  // The page calls two commands, the timed ping and the result that carries the batch time, and
  // each gets the same grant for the main window.
  spec.context.access.allowed["ping"] = {grant};
  spec.context.access.allowed["result"] = {grant};
  spec.on_command = [](CommandCall call) {
    call.read_args();
    if (call.name == "ping") return call.responder.resolve("pong");
    // The report is answered before the next step, because bridge_batch_done() starts the bare
    // batch.
    call.responder.resolve(nullptr);
    bridge_batch_done(call.args["ms"].get<double>());
    return true;
  };
  spec.setup = [](const AppHandle& app) -> Status {
    WindowDescription d;
    d.label = "main";
    d.url = WebViewUrl::app("index.html");
    d.handlers.on_page_load = [](const WebViewPtr& view, const PageLoadEvent& event) {
      if (event.phase != PageLoadEvent::Phase::Finished) return;
      // Stored before the flag is set, since start_when_ready() may run a batch on this view at
      // once.
      g_bridge_view = view;
      g_bridge_ready = true;
      start_when_ready();
    };
    auto window = app->build_window(d);
    if (!window.ok()) return Error{window.error()};
    make_bare_view();
    return {};
  };
  // Ends the run if a page never loads or a batch never reports, since only report() would
  // otherwise finish it.
  g_timeout_add_seconds(
      300,
      +[](gpointer) -> gboolean {
        // Counts finished pairs including the warm-up: 0 while round -1 is still running, 1 once
        // it is done.
        std::fprintf(stderr, "timed out after %d batches\n", g_round + 1);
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
