// A main-frame load that nothing answers: reported as Failed with the platform's text,
// after the navigation handler let it through; the page stays as it was. An answer
// with an HTTP error status is a page like any other.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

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

namespace vtl::fw::testing_gtk {
namespace {

// Takes connections on 127.0.0.1 and answers none, counting them; runs until the
// process ends. `ok` is false when the port could not be had.
struct Listener {
  explicit Listener(uint16_t want) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(want);
    socklen_t len = sizeof addr;
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
         ::listen(fd, 16) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (!ok) {
      ::close(fd);
      return;
    }
    port = ntohs(addr.sin_port);
    std::thread([fd, count = connections] {
      for (;;) {
        if (::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) >= 0) ++*count;  // held open
      }
    }).detach();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  bool ok = false;
  uint16_t port = 0;
  std::shared_ptr<std::atomic<int>> connections = std::make_shared<std::atomic<int>>(0);
};

// The connections that one process opens (its connect calls to IPv4 and IPv6
// addresses, from any of its threads), from attach until stop().
struct ConnectTrace {
  explicit ConnectTrace(int pid) : pid(pid) {
    // In the test's own folder, which goes with the test.
    log = (test_folder() / ("connect-" + std::to_string(pid) + ".log")).string();
    std::string target = std::to_string(pid);
    const char* argv[] = {"strace", "-qq",       "-f", "-e",           "trace=connect",
                          "-o",     log.c_str(), "-p", target.c_str(), nullptr};
    GError* error = nullptr;
    started = g_spawn_async(
        nullptr, const_cast<char**>(argv), nullptr,
        GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
        nullptr, nullptr, &strace, &error);
    if (error) {
      ADD_FAILURE() << "strace (scripts/install-deps installs it): " << error->message;
      g_error_free(error);
    }
  }
  // Whether every thread of the process is traced by now.
  bool attached() const {
    std::error_code ec;
    bool any = false;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::ifstream status(task.path() / "status");
      bool traced = false;
      for (std::string line; std::getline(status, line);) {
        if (line.starts_with("TracerPid:")) traced = std::stoi(line.substr(10)) != 0;
      }
      if (!traced) return false;
      any = true;
    }
    return any;
  }
  // The calls seen, one a line, once strace has let the process go.
  std::vector<std::string> stop() {
    if (!started) return {};
    ::kill(strace, SIGINT);
    int status = 0;
    ::waitpid(strace, &status, 0);
    std::vector<std::string> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.find("connect(") != std::string::npos && line.find("AF_INET") != std::string::npos) {
        calls.push_back(line);
      }
    }
    return calls;
  }
  int pid;
  std::string log;
  GPid strace = 0;
  bool started = false;
};

bool is_loading(const WebViewPtr& view) {
  bool loading = true;
  (void)view->with_native([&](NativeWebView native) {
    loading = webkit_web_view_is_loading(static_cast<WebKitWebView*>(native.handle));
  });
  return loading;
}

// A main-frame load held for its frame (decided only once the frame is known) sends
// nothing anywhere: its target gets no connection, nor does the loopback's port 1, and
// WebKit's network process opens none while it is decided. It still ends at once, the
// page staying as it was, and is decided exactly once.
TEST(FrameworkGtkLoadFailure, HeldMainFrameLoadOpensNoConnection) {
  static Listener target(0);
  static Listener port_one(1);  // a port only root may take; another test may hold it
  ASSERT_TRUE(target.ok);
  if (!port_one.ok) std::fprintf(stderr, "port 1 is taken: only the trace watches it\n");
  static HttpServer server({{"/", {"text/html", "<title>first</title><body>"}}});
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> asked;  // the target's decisions
    bool loaded = false;
    std::optional<Json> still;
  };
  static Seen seen;
  static std::unique_ptr<ConnectTrace> trace;
  static WebViewPtr view;
  static Steps steps;
  auto locked = [](auto read) {
    return [read] {
      std::lock_guard lock(seen.mutex);
      return read();
    };
  };
  AppSpec spec;
  spec.context.access.allowed["still"] = {loopback_grant({"main"})};
  spec.on_command = [](CommandCall call) {
    call.read_args();
    std::lock_guard lock(seen.mutex);
    seen.still = call.args;
    call.responder.resolve(nullptr);
    return true;
  };
  spec.setup = [locked](const AppHandle& app) -> Status {
    WindowDescription d;
    d.label = "main";
    d.url = WebViewUrl::external(server.url("/"));
    d.handlers.on_navigation = [](const NavigationRequest& request) {
      if (request.url.port() != target.port) return NavigationDecision::Allow;
      std::lock_guard lock(seen.mutex);
      seen.asked.push_back(!request.frame_known ? "unknown"
                           : request.main_frame ? "main"
                                                : "subframe");
      return request.frame_known ? NavigationDecision::Refuse : NavigationDecision::AskWithFrame;
    };
    d.handlers.on_page_load = [](const WebViewPtr&, const PageLoadEvent& event) {
      std::lock_guard lock(seen.mutex);
      if (event.phase == PageLoadEvent::Phase::Finished) seen.loaded = true;
      if (event.url.starts_with(target.url(""))) ADD_FAILURE() << "the held load was reported";
    };
    auto window = app->build_window(d);
    if (!window.ok()) return Error{window.error()};
    view = (*window)->webview();
    steps.then(locked([] { return seen.loaded; }), [] {
      std::vector<int> network = descendant_processes("WebKitNetworkPr");
      ASSERT_EQ(network.size(), 1u);
      trace = std::make_unique<ConnectTrace>(network[0]);
    });
    // A form of the page posts, with the page's cookie, to the target.
    steps.then([] { return !trace->started || trace->attached(); },
               [] {
                 EXPECT_TRUE(view->eval("document.cookie = 'session=secret';"
                                        "const form = document.createElement('form');"
                                        "form.method = 'POST'; form.action = '" +
                                        target.url("/post") +
                                        "';"
                                        "const field = document.createElement('input');"
                                        "field.name = 'body'; field.value = 'posted';"
                                        "form.appendChild(field); document.body.appendChild(form);"
                                        "form.submit();")
                                 .ok());
               });
    // Decided, and over (or, were it sent, received).
    steps.then(locked([] {
                 return seen.asked.size() >= 2 &&
                        (!is_loading(view) || *target.connections || *port_one.connections);
               }),
               [] {
                 EXPECT_TRUE(view->eval("window.__VTL_BRIDGE__.invoke('still', "
                                        "{title: document.title, at: location.href});")
                                 .ok());
               });
    steps.then(locked([] { return seen.still.has_value(); }), [] {
      EXPECT_EQ(trace->stop(), std::vector<std::string>{});
      std::lock_guard lock(seen.mutex);
      EXPECT_EQ(seen.asked, (std::vector<std::string>{"unknown", "main"}));
      EXPECT_EQ(*target.connections, 0);
      EXPECT_EQ(*port_one.connections, 0);
      EXPECT_EQ((*seen.still)["title"], "first");
      EXPECT_EQ((*seen.still)["at"], server.url("/"));
      EXPECT_FALSE(is_loading(view));
      finish();
    });
    steps.start();
    return {};
  };
  run_app(std::move(spec));
}

}  // namespace
}  // namespace vtl::fw::testing_gtk
