// A main-frame load that nothing answers: reported as Failed with the platform's text,
// after the navigation handler let it through; the page stays as it was. An answer
// with an HTTP error status is a page like any other.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "harness.h"

namespace vtl::fw::testing_gtk {
namespace {

// A loopback port on which nothing listens.
uint16_t dead_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(FrameworkGtkLoadFailure, NothingAnsweringIsReportedOnlyWhenLetThrough) {
  HttpServer server({{"/", {"text/html", "<title>first</title>"}}});
  const std::string dead = "http://127.0.0.1:" + std::to_string(dead_port());
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> loads;
  };
  auto seen = std::make_shared<Seen>();
  AppSpec spec;
  spec.setup = [&, seen](const AppHandle& app) -> Status {
    std::weak_ptr<App> weak = app;
    WindowDescription d;
    d.label = "main";
    d.url = WebViewUrl::external(server.url("/"));
    // The refused address is refused at its action; then the one let through is loaded
    // and fails before any response.
    d.handlers.on_navigation = [weak, dead](const NavigationRequest& request) {
      bool refused = request.url.pathname() == "/refused";
      if (refused) {
        if (auto app = weak.lock()) {
          (void)app->run_on_main_thread([weak, dead] {
            if (auto a = weak.lock()) (void)a->get_webview("main")->navigate(dead + "/allowed");
          });
        }
      }
      return refused ? NavigationDecision::Refuse : NavigationDecision::Allow;
    };
    d.handlers.on_page_load = [seen, dead, &server](const WebViewPtr& view,
                                                    const PageLoadEvent& event) {
      std::string phase = event.phase == PageLoadEvent::Phase::Started    ? "start "
                          : event.phase == PageLoadEvent::Phase::Finished ? "end "
                                                                          : "failed ";
      std::string url = event.url;
      if (url.starts_with(server.url(""))) url = url.substr(server.url("").size());
      std::vector<std::string> loads;
      {
        std::lock_guard lock(seen->mutex);
        seen->loads.push_back(phase + url);
        loads = seen->loads;
      }
      if (event.phase == PageLoadEvent::Phase::Failed) {
        EXPECT_FALSE(event.error.empty());
        // The page is the one before.
        EXPECT_EQ(view->url().value_or(""), server.url("/"));
        // An HTTP error status is the page's own answer.
        EXPECT_TRUE(view->navigate(server.url("/missing")).ok());
      } else if (loads.size() == 2) {
        EXPECT_TRUE(view->navigate(dead + "/refused").ok());
      } else if (event.phase == PageLoadEvent::Phase::Finished && url == "/missing") {
        EXPECT_EQ(loads, (std::vector<std::string>{"start /", "end /", "failed " + dead +
                                                   "/allowed", "start /missing", "end /missing"}));
        finish();
      }
    };
    auto window = app->build_window(d);
    return window.ok() ? Status() : Status(Error{window.error()});
  };
  run_app(std::move(spec));
}

}  // namespace
}  // namespace vtl::fw::testing_gtk
