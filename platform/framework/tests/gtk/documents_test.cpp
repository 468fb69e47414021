// Which document the application reaches: answers go to the document that called, and
// scripts for one document run in it and in no document that took its place.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "harness.h"

namespace vtl::fw::testing_gtk {
namespace {

// A script for a document runs in it, also after a pushState; once the page has gone
// to another document it runs nowhere, and a script for the new one runs there.
TEST(FrameworkGtkDocuments, ScriptsForADocumentRunOnlyInIt) {
  const std::string listen =
      "<script>addEventListener('probe', (e) => __VTL_BRIDGE__.invoke('seen', "
      "{probe: e.detail, at: location.pathname}));</script>";
  HttpServer server({{"/", {"text/html", listen}}, {"/other", {"text/html", listen}}});
  auto probe = [](const std::string& name) {
    return "dispatchEvent(new CustomEvent('probe', { detail: '" + name + "' }))";
  };
  struct State {
    WebViewPtr view;
    DocumentId first;
    std::vector<std::string> seen;
  };
  auto state = std::make_shared<State>();
  AppSpec spec;
  spec.context.access.allowed["seen"] = {loopback_grant({"main"})};
  spec.on_command = [state](CommandCall call) {
    call.read_args();
    std::string seen =
        call.args["probe"].get<std::string>() + "@" + call.args["at"].get<std::string>();
    state->seen.push_back(seen);
    call.responder.resolve(nullptr);
    if (seen == "pushed@/pushed") {
      EXPECT_TRUE(state->view->eval("location.href = '/other';").ok());
    } else if (seen == "own@/other") {
      EXPECT_EQ(state->seen,
                (std::vector<std::string>{"first@/", "pushed@/pushed", "own@/other"}));
      finish();
    }
    return true;
  };
  spec.setup = [&server, state, probe](const AppHandle& app) -> Status {
    WindowDescription d;
    d.label = "main";
    d.url = WebViewUrl::external(server.url("/"));
    d.handlers.on_page_load = [state, probe](const WebViewPtr& view, const PageLoadEvent& event) {
      if (event.phase != PageLoadEvent::Phase::Finished) return;
      Result<DocumentId> document = view->document();
      ASSERT_TRUE(document.ok()) << document.error();
      if (event.url.ends_with("/other")) {
        EXPECT_NE(*document, state->first);
        EXPECT_EQ(view->eval_in(state->first, probe("late")).error(),
                  "the web view shows another document");
        EXPECT_TRUE(view->eval_in(*document, probe("own")).ok());
        return;
      }
      state->view = view;
      state->first = *document;
      EXPECT_TRUE(view->eval_in(*document, probe("first")).ok());
      EXPECT_TRUE(view->eval("history.pushState(null, '', '/pushed')").ok());
      EXPECT_TRUE(view->eval_in(*document, probe("pushed")).ok());
    };
    auto built = app->build_window(d);
    return built.ok() ? Status() : Status(Error{built.error()});
  };
  run_app(std::move(spec));
}

// A loopback port that a page can reach; readable once it did.
struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd, 16) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no listening port";
      return;
    }
    port = ntohs(address.sin_port);
  }
  bool reached(int timeout_ms) const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1;
  }
};

// A window.open view keeps its first window object, and what scripts put on it, when
// it goes from its first about:blank to a page of the same origin. Nothing meant for the
// blank document reaches that page: neither the answer to a call the blank document
// made nor a script for it, also when both come before the view has heard of the page.
TEST(FrameworkGtkDocuments, ThePageThatReplacesAFirstBlankDocumentGetsNothingMeantForIt) {
  Listener listener;
  HttpServer server({
      {"/", {"text/html", "<title>opener</title>"}},
      {"/next.html",
       {"text/html", R"HTML(<script>
const probes = [];
addEventListener('probe', (e) => probes.push(e.detail));
const pending = window.__pending;
const kept = !!pending && typeof pending.then === 'function';
let settled = 'no';
if (kept) pending.then((v) => { settled = 'resolved ' + v; }, (e) => { settled = 'rejected ' + e; });
__VTL_BRIDGE__.invoke('ready').then(() => __VTL_BRIDGE__.invoke('report', {kept, settled, probes}));
new Image().src = 'http://127.0.0.1:)HTML" + std::to_string(listener.port) + R"HTML(/';
</script>)HTML"}},
  });
  AppSpec spec;
  for (const char* command : {"ready", "report"}) {
    spec.context.access.allowed[command] = {loopback_grant({"page-0"})};
  }
  spec.on_command = [](CommandCall call) {
    call.read_args();
    call.responder.resolve(nullptr);
    if (call.name == "report") {
      EXPECT_EQ(call.args["kept"], true);  // the page found the blank document's call
      EXPECT_EQ(call.args["settled"], "no");
      EXPECT_EQ(call.args["probes"], Json::array());
      finish();
    }
    return true;
  };
  std::weak_ptr<App> weak;
  auto opener = std::make_shared<WebViewPtr>();
  spec.setup = [&](const AppHandle& app) -> Status {
    weak = app;
    WindowDescription d;
    d.label = "main";
    d.url = WebViewUrl::external(server.url("/"));
    d.handlers.on_new_window = [&weak, &listener, opener](const NewWindowRequest& request) {
      WindowDescription page;
      page.label = "page-0";
      page.url = WebViewUrl::external("about:blank");
      page.opener = request.features.opener;
      auto built = weak.lock()->build_window(page);
      EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
      if (!built.ok()) return NewWindowResponse::deny();
      // At the page's response, while the blank document is still the page's (until the
      // answer here lets the load go on), the blank document calls; then this process
      // hears nothing until the page has come, and sends a script for the blank
      // document. The call is refused, as every call of about:blank is, once this
      // process goes on.
      struct Hook {
        std::shared_ptr<WebViewPtr> opener;
        WebViewPtr view;
        const Listener* listener;
      };
      (void)(*built)->webview()->with_native([&listener, opener, view = (*built)->webview()](
                                                 NativeWebView native) {
        g_signal_connect_data(
            native.handle, "decide-policy",
            G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer data) -> gboolean {
              auto* hook = static_cast<Hook*>(data);
              if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
              Result<DocumentId> blank = hook->view->document();
              EXPECT_TRUE(blank.ok());
              EXPECT_TRUE(
                  (*hook->opener)->eval("w.__pending = w.__VTL_BRIDGE__.invoke('hold');").ok());
              webkit_policy_decision_use(decision);
              EXPECT_TRUE(hook->listener->reached(20000));
              if (blank.ok()) {
                EXPECT_TRUE(hook->view->eval_in(*blank, "dispatchEvent(new CustomEvent('probe', "
                                                        "{ detail: 'for the blank document' }))")
                                .ok());
              }
              return TRUE;
            }),
            new Hook{opener, view, &listener},
            +[](gpointer data, GClosure*) { delete static_cast<Hook*>(data); }, GConnectFlags(0));
      });
      return NewWindowResponse::create(*built);
    };
    d.handlers.on_page_load = [opener](const WebViewPtr& view, const PageLoadEvent& event) {
      if (event.phase != PageLoadEvent::Phase::Finished) return;
      *opener = view;
      // Touching the blank document's window makes it, and so its bridge.
      EXPECT_TRUE(view->eval("window.w = window.open('/next.html'); w.__VTL_BRIDGE__;").ok());
    };
    auto built = app->build_window(d);
    return built.ok() ? Status() : Status(Error{built.error()});
  };
  run_app(std::move(spec));
}

}  // namespace
}  // namespace vtl::fw::testing_gtk
