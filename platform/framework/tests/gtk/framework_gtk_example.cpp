// A small program on the GTK backend: one window on a loopback page that calls a
// command and prints the reply. A second start hands its arguments over to the first,
// which prints them and exits.
#include <cstdlib>
#include <iostream>

#include "http_server.h"
#include "vtl/fw/app.h"

using namespace vtl;
using namespace vtl::fw;

int main() {
  testing_gtk::HttpServer server({{"/", {"text/html", R"HTML(<script>
window.__VTL_BRIDGE__.invoke('ping', {}).then(r => window.__VTL_BRIDGE__.invoke('got', {r}));
</script>)HTML"}}});
  AppSpec spec;
  const char* id = std::getenv("VTL_EXAMPLE_IDENTIFIER");
  spec.context.config.identifier = id ? id : "org.vortle.framework-example";
  CommandGrant grant;
  grant.webview_labels.push_back(*Glob::compile("main"));
  grant.context = CallerContext::remote(*UrlPattern::compile("http://127.0.0.1:*"));
  spec.context.access.allowed["ping"] = {grant};
  spec.context.access.allowed["got"] = {grant};
  spec.single_instance = [](const AppHandle& app, std::vector<std::string> args, std::string cwd) {
    std::cout << "second instance: " << Json(args).dump() << " " << cwd << std::endl;
    app->exit(0);
  };
  spec.on_command = [](CommandCall call) {
    call.read_args();
    if (call.name == "ping") return call.responder.resolve("pong");
    std::cout << "reply: " << call.args["r"].get<std::string>() << std::endl;
    return call.responder.resolve(nullptr);
  };
  spec.setup = [&server](const AppHandle& app) -> Status {
    WindowDescription d;
    d.label = "main";
    d.url = WebViewUrl::external(server.url("/"));
    auto window = app->build_window(d);
    if (!window.ok()) return Error{window.error()};
    return {};
  };
  auto app = build_app(std::move(spec));
  if (!app.ok()) {
    std::cerr << "could not start: " << app.error() << std::endl;
    return 101;
  }
  (*app)->run({});
}
