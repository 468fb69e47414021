// Pages and their handlers: the asset scheme, navigation decisions per frame, page loads.
#include <brotli/encode.h>
#include <webkit2/webkit2.h>

#include <future>
#include <mutex>
#include <thread>

#include "harness.h"

namespace vtl::fw::testing_gtk {
namespace {

// `size` goes in as the room available and comes out as the bytes written, so the buffer is cut
// down to it afterwards.
std::vector<uint8_t> brotli(std::string_view text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<uint8_t> out(size);
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

// Gives setup handlers the Status they return, passing on the error text when the window could not
// be built.
Status built(const Result<WindowPtr>& window) {
  return window.ok() ? Status() : Status(Error{window.error()});
}

// The setup of a test whose page is one window "main" at `url`.
auto main_window_at(std::string url) {
  // The address is captured by value, since the handler runs after this function has returned.
  return [url](const AppHandle& app) {
    WindowDescription d;
    d.label = "main";
    d.url = WebViewUrl::external(url);
    return built(app->build_window(d));
  };
}

// The page is itself part of the test: it is stored compressed, so its script runs only if the
// scheme delivers decoded text. It collects its findings and sends them in one "report", whose
// handler checks them and ends the run.
TEST(FrameworkGtkPages, AssetSchemeServesTheTable) {
  std::string page = R"HTML(<!doctype html><script>
(async () => {
  const css = await fetch('/style.css');
  const missing = await fetch('/missing.txt');
  const refused = await window.__VTL_BRIDGE__.invoke('remote_only').catch(e => e);
  window.__VTL_BRIDGE__.invoke('report', {
    search: location.search, href: location.href,
    css: await css.text(), cssType: css.headers.get('content-type'),
    missing: missing.status, refused});
})();
</script>)HTML";
  std::map<std::string, Asset> assets;
  // The flag marks content stored as brotli; the stylesheet below is stored plain, so both kinds
  // are served.
  assets["/index.html"] = Asset{brotli(page), true};
  assets["/style.css"] = Asset{{'b', '{', '}'}, false};

  AppSpec spec;
  spec.context.assets = std::make_shared<EmbeddedAssetTable>(std::move(assets));
  spec.context.access.allowed["report"] = {local_grant({"main"})};
  // The page comes from the application's own scheme, so a grant for loopback pages does not cover
  // it and this command must be refused.
  spec.context.access.allowed["remote_only"] = {loopback_grant({"main"})};
  spec.on_command = [](CommandCall call) {
    call.read_args();
    const Json& r = call.args;
    EXPECT_EQ(r["search"], "?x=1");
    // The table's key is "/index.html" without the query, so the query must be ignored for the
    // lookup yet stay visible to the page.
    EXPECT_EQ(r["href"], "vortle://localhost/index.html?x=1");
    EXPECT_EQ(r["css"], "b{}");
    EXPECT_EQ(r["cssType"], "text/css");
    // An unknown path is answered with a status; were the fetch to fail instead, the page's script
    // would stop before its report.
    EXPECT_EQ(r["missing"], 404);
    EXPECT_EQ(r["refused"], "Command remote_only not allowed by ACL");
    call.responder.resolve(nullptr);
    finish();
    return true;
  };
  spec.setup = [](const AppHandle& app) {
    WindowDescription d;
    d.label = "main";
    d.url = WebViewUrl::app("index.html?x=1");
    return built(app->build_window(d));
  };
  run_app(std::move(spec));
}

// Main-frame and subframe navigations reach the handler with the frame they belong to;
// a refused main-frame load leaves the page and reports no page load.
TEST(FrameworkGtkPages, NavigationDecidedPerFrame) {
  // The page reports from its load event, when both frames have been dealt with. The blocked frame
  // may have no document to read, hence the fallback to null.
  HttpServer server({
      {"/", {"text/html", R"HTML(<title>first</title>
<iframe id=blocked src="/blocked-frame.html"></iframe>
<iframe id=allowed src="/allowed-frame.html"></iframe>
<script>
addEventListener('load', () => {
  window.__VTL_BRIDGE__.invoke('frames', {
    blocked: document.getElementById('blocked').contentDocument?.body?.textContent ?? null,
    allowed: document.getElementById('allowed').contentDocument.body.textContent});
});
</script>)HTML"}},
      {"/blocked-frame.html", {"text/html", "<body>blocked</body>"}},
      {"/allowed-frame.html", {"text/html", "<body>allowed</body>"}},
      {"/blocked-main.html", {"text/html", "<title>blocked</title>"}},
      {"/second.html", {"text/html", "<title>second</title>"}},
  });
  struct Seen {
    std::mutex mutex;
    // Path, and whether the main frame was navigating.
    std::vector<std::pair<std::string, bool>> navigations;
    std::vector<std::string> loads;
  };
  auto seen = std::make_shared<Seen>();
  AppSpec spec;
  spec.context.access.allowed["frames"] = {loopback_grant({"main"})};
  spec.context.access.allowed["still"] = {loopback_grant({"main"})};
  std::weak_ptr<App> weak;
  // The test advances by commands: "frames" starts the main-frame load that is refused, the plugin
  // below waits for that decision and has the page send "still", and "still" loads the second
  // page, whose Finished event checks the records and ends the run.
  spec.on_command = [seen, &weak](CommandCall call) {
    call.read_args();
    auto view = call.webview;
    if (call.name == "frames") {
      EXPECT_EQ(call.args["allowed"], "allowed");
      // What a refused frame holds instead is left open; it just must not be the refused page's
      // text.
      EXPECT_NE(call.args["blocked"], "blocked");
      call.responder.resolve(nullptr);
      // The refused main-frame load is cancelled before it commits.
      EXPECT_TRUE(view->eval("location.href = '/blocked-main.html';").ok());
      return true;
    }
    // "still": asked by the page after the refusal.
    EXPECT_EQ(call.args["title"], "first");
    call.responder.resolve(nullptr);
    EXPECT_TRUE(view->navigate(view->url().value_or("").replace(view->url().value_or("").rfind('/'),
                                                                std::string::npos, "/second.html"))
                    .ok());
    (void)weak;
    return true;
  };
  spec.setup = [&, seen](const AppHandle& app) {
    weak = app;
    WindowDescription d;
    d.label = "main";
    d.url = WebViewUrl::external(server.url("/"));
    // The wrapper lets the handler answer yes or no with the frame already known, so main_frame
    // can be relied on here. The expected list has one entry per navigation, so the handler must
    // not be called twice for one.
    d.handlers.on_navigation = navigation_by_frame([seen](const NavigationRequest& request) {
      std::string path = request.url.pathname();
      std::lock_guard lock(seen->mutex);
      seen->navigations.emplace_back(path, request.main_frame);
      // False refuses: both "/blocked-frame.html" and "/blocked-main.html" contain the word.
      return path.find("blocked") == std::string::npos;
    });
    d.handlers.on_page_load = [seen](const WebViewPtr& view, const PageLoadEvent& event) {
      std::string path = event.url.substr(event.url.rfind('/'));
      {
        std::lock_guard lock(seen->mutex);
        seen->loads.push_back((event.phase == PageLoadEvent::Phase::Started ? "start " : "end ") +
                              path);
        if (path == "/blocked-main.html") ADD_FAILURE() << "a refused load was reported";
      }
      if (event.phase == PageLoadEvent::Phase::Finished && path == "/second.html") {
        std::lock_guard lock(seen->mutex);
        std::vector<std::pair<std::string, bool>> expected = {
            {"/", true},
            {"/blocked-frame.html", false},
            {"/allowed-frame.html", false},
            {"/blocked-main.html", true},
            {"/second.html", true},
        };
        auto navigations = seen->navigations;
        // The two frames may be decided in either order, so positions 1 and 2 are sorted on both
        // sides; the end of the range, 3, is not included. The rest must match in order.
        std::sort(navigations.begin() + 1, navigations.begin() + 3);
        std::sort(expected.begin() + 1, expected.begin() + 3);
        EXPECT_EQ(navigations, expected);
        // Frame loads must not be reported either: two main-frame pages give four entries.
        EXPECT_EQ(seen->loads, (std::vector<std::string>{"start /", "end /", "start /second.html",
                                                         "end /second.html"}));
        finish();
      }
      (void)view;
    };
    return built(app->build_window(d));
  };
  // Once the refused navigation has been decided, the page still answers as the first.
  spec.plugins.push_back(Plugin{"", "", [seen](const WebViewPtr& view) {
                                  wait_until(
                                      [seen] {
                                        std::lock_guard lock(seen->mutex);
                                        // Four decisions are the first page, its two frames and
                                        // the refused main-frame load. The second page would be
                                        // the fifth, and it is not asked for until "still"
                                        // arrives.
                                        return seen->navigations.size() >= 4;
                                      },
                                      [view] {
                                        (void)view->eval(
                                            "window.__VTL_BRIDGE__.invoke('still', {title: "
                                            "document.title});");
                                      });
                                }});
  run_app(std::move(spec));
}

// Addresses asked for one after another, before the earlier loads have started, end on
// the last one, whatever became of the earlier ones (refused at once or once the frame
// is known, a move within the document, replaced), and only the last is
// reported: each row in a window of its own.
TEST(FrameworkGtkPages, AddressesAskedForInARowEndOnTheLast) {
  // Static, like the rows and the records below, so the handlers can use it without capturing it.
  static HttpServer server({
      {"/", {"text/html", "<title>first</title>"}},
      {"/middle", {"text/html", "<title>middle</title>"}},
      {"/other", {"text/html", "<title>other</title>"}},
      {"/end", {"text/html", "<title>end</title>"}},
  });
  // The rows differ in what happens before "/end": refused at once, refused once the frame is
  // known, a move to a fragment, the same with the scheme in capitals, and two ordinary loads that
  // get replaced.
  static const std::vector<std::vector<std::string>> kRows = {
      {"/refused", "/end"},
      {"/held", "/end"},
      {"#here", "/end"},
      {"HTTP://127.0.0.1:PORT#there", "/end"},  // the same document, written otherwise
      {"/middle", "/other", "/end"},
  };
  static std::map<std::string, std::vector<std::string>> loads;  // by label
  AppSpec spec;
  spec.setup = [](const AppHandle& app) {
    // The windows, "row0" to "row4", run side by side in one application and are checked together
    // at the end.
    for (size_t row = 0; row < kRows.size(); ++row) {
      WindowDescription d;
      d.label = "row" + std::to_string(row);
      d.url = WebViewUrl::external(server.url("/"));
      d.handlers.on_navigation = [](const NavigationRequest& request) {
        std::string path = request.url.pathname();
        if (path == "/refused") return NavigationDecision::Refuse;
        // "/held" is asked about twice: without a frame the answer is to ask again, and with one
        // the next line refuses it. Swapping the two lines would refuse it at once and make this
        // row the same as the first.
        if (path == "/held" && !request.frame_known) return NavigationDecision::AskWithFrame;
        if (path == "/held") return NavigationDecision::Refuse;
        return NavigationDecision::Allow;
      };
      d.handlers.on_page_load = [row](const WebViewPtr& view, const PageLoadEvent& event) {
        std::string path = event.url.substr(event.url.rfind('/'));
        auto& seen = loads[view->label()];
        seen.push_back((event.phase == PageLoadEvent::Phase::Started ? "start " : "end ") + path);
        // Only the first page's end sets off the row; without the path check, the end of "/end"
        // would start it again.
        if (event.phase == PageLoadEvent::Phase::Finished && path == "/") {
          // The addresses are issued back to back, without waiting for a load in between; that
          // overlap is what is being tested.
          for (const std::string& address : kRows[row]) {
            std::string target = address[0] == '#'   ? event.url + address
                                 : address[0] == '/' ? server.url(address)
                                                     : address;
            if (auto port = target.find("PORT"); port != std::string::npos) {
              target.replace(port, 4, std::to_string(server.port()));
            }
            // navigate must report success even for an address that the handler then refuses.
            EXPECT_TRUE(view->navigate(target).ok());
          }
        }
        // A window has no entry before its first event, so the count is checked first; otherwise
        // the windows seen so far could pass for the full set.
        if (loads.size() == kRows.size() &&
            std::all_of(loads.begin(), loads.end(),
                        [](const auto& entry) { return entry.second.size() >= 4; })) {
          for (const auto& [label, entries] : loads) {
            // The wait above accepts four or more entries, so an extra report seen by then fails
            // this exact comparison.
            EXPECT_EQ(entries,
                      (std::vector<std::string>{"start /", "end /", "start /end", "end /end"}))
                << label;
          }
          finish();
        }
      };
      // The first window that can't be built ends the setup with its error.
      if (Status s = built(app->build_window(d)); !s.ok()) return s;
    }
    return Status();
  };
  run_app(std::move(spec));
}

// A view's address reads on any thread without the main thread: here the main thread
// waits, inside a command's handler, for another thread that reads it.
TEST(FrameworkGtkPages, AViewsAddressReadsWhileTheMainThreadIsBusy) {
  HttpServer server({{"/", {"text/html", R"HTML(<script>
window.__VTL_BRIDGE__.invoke('report', {});
</script>)HTML"}}});
  AppSpec spec;
  spec.context.access.allowed["report"] = {loopback_grant({"main"})};
  spec.on_command = [&server](CommandCall call) {
    // Shared with the thread, which may still be reading when the handler has given up and
    // returned.
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    std::future<Result<std::string>> read = promise->get_future();
    // Detached: should it wait for the main thread, the test ends without it.
    std::thread([promise, view = call.webview] { promise->set_value(view->url()); }).detach();
    // The handler blocks the main thread here, so a read that needed that thread could not finish.
    // Ten seconds bound the wait, as the run's own timeout is a main-loop timer and can't fire
    // meanwhile.
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the address waited for the main thread";
    } else {
      Result<std::string> address = read.get();
      // On failure the error text is compared instead, which puts it in the test's output.
      EXPECT_EQ(address.ok() ? *address : address.error(), server.url("/"));
    }
    call.responder.resolve(nullptr);
    finish();
    return true;
  };
  spec.setup = main_window_at(server.url("/"));
  run_app(std::move(spec));
}

}  // namespace
}  // namespace vtl::fw::testing_gtk

namespace vtl::fw::testing_gtk {
namespace {

// Camera and microphone requests go to the permission handler by kind; its answers
// become the page's.
TEST(FrameworkGtkPages, MediaPermissionsFollowTheHandler) {
  // The page asks twice in sequence, first for both devices and then for the microphone alone, and
  // records either "granted" or the name of the error.
  HttpServer server({{"/", {"text/html", R"HTML(<script>
(async () => {
  const results = [];
  for (const c of [{audio: true, video: true}, {audio: true}]) {
    try {
      const stream = await navigator.mediaDevices.getUserMedia(c);
      stream.getTracks().forEach(t => t.stop());
      results.push('granted');
    } catch (e) {
      results.push(e.name);
    }
  }
  window.__VTL_BRIDGE__.invoke('report', {results});
})();
</script>)HTML"}}});
  auto kinds = std::make_shared<std::vector<int>>();
  AppSpec spec;
  spec.context.access.allowed["report"] = {loopback_grant({"main"})};
  // Devices of WebKit's own for tests; the machine has none.
  spec.plugins.push_back(Plugin{"devices", "", [](const WebViewPtr& view) {
                                  (void)view->with_native([](NativeWebView native) {
                                    WebKitSettings* settings = webkit_web_view_get_settings(
                                        static_cast<WebKitWebView*>(native.handle));
                                    // Capture has to be switched on before the page calls
                                    // getUserMedia; with the mock devices of the next line, a
                                    // granted request has something to open.
                                    webkit_settings_set_enable_media_stream(settings, TRUE);
                                    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
                                  });
                                }});
  spec.on_permission = [kinds](const WebViewPtr& view, int kind) {
    EXPECT_EQ(view->label(), "main");
    kinds->push_back(kind);
    // Granting one kind and denying the other shows that the answers are applied by kind: the
    // request for both fails on the camera, while the microphone alone succeeds.
    return kind == kPermissionMicrophone ? PermissionDecision::Grant : PermissionDecision::Deny;
  };
  spec.on_command = [kinds](CommandCall call) {
    call.read_args();
    // Both at once: asked as microphone, then camera; one refusal refuses the request.
    EXPECT_EQ(call.args["results"], Json::array({"NotAllowedError", "granted"}));
    // Two entries from the first request and one from the second; the microphone is asked about
    // again, so its earlier grant is not reused.
    EXPECT_EQ(*kinds,
              (std::vector<int>{kPermissionMicrophone, kPermissionCamera, kPermissionMicrophone}));
    call.responder.resolve(nullptr);
    finish();
    return true;
  };
  spec.setup = main_window_at(server.url("/"));
  run_app(std::move(spec));
}

}  // namespace
}  // namespace vtl::fw::testing_gtk
