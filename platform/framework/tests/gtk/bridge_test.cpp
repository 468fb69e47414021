// The page bridge end to end: a loopback page calling commands through
// window.__VTL_BRIDGE__, the access check, replies from other threads, frames.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "harness.h"

namespace vtl::fw::testing_gtk {
namespace {

// Gives the same grants to each listed command. A command left out of the list has no entry and is
// refused, which the tests use on purpose.
AppContext context_granting(const std::vector<std::string>& commands,
                            const std::vector<CommandGrant>& grants) {
  AppContext context;
  for (const auto& c : commands) context.access.allowed[c] = grants;
  return context;
}

WindowDescription main_window(const std::string& url) {
  WindowDescription d;
  d.label = "main";
  d.url = WebViewUrl::external(url);
  return d;
}

// The page makes its calls one after another, and the last call hands over all results in that
// order. The cases in the script and the expected list below are matched by index, so a case added
// to one needs its counterpart at the same place in the other.
TEST(FrameworkGtkBridge, CommandsRepliesAndRefusals) {
  HttpServer server({{"/", {"text/html", R"HTML(<!doctype html><title>t</title><script>
(async () => {
  const b = window.__VTL_BRIDGE__;
  const deep = n => { let v = 0; while (n-- > 0) v = [v]; return v; };
  const cases = [
    ['echo', {a: 1}], ['fail', {}], ['bytes', {}], ['drop', {}], ['missing', {}],
    ['refused', {}], ['echo', new Uint8Array([1, 2, 3])],
    ['plugin:window|is_maximized', {label: 'main'}],
    ['plugin:window|is_maximized', {label: 'nowhere'}],
    // Arguments 512 levels deep arrive; one level more reads as none, with the reason.
    ['depth', {v: deep(511)}], ['depth', {v: deep(512)}],
    // Line feeds in a name and in arguments, and a reply that is not UTF-8.
    ['two\nlines', {}], ['named\nline', {}], ['echo', {a: 'x\ny'}], ['not-utf8', {}],
  ];
  const results = [];
  for (const [command, args] of cases) {
    try {
      const v = await b.invoke(command, args);
      results.push(v instanceof ArrayBuffer ? {bytes: Array.from(new Uint8Array(v))} : {value: v});
    } catch (e) {
      results.push({error: e});
    }
  }
  await b.invoke('report', {results, label: b.label,
      enumerable: Object.keys(window).includes('__VTL_BRIDGE__'), frozen: Object.isFrozen(b),
      replaced: (() => { try { window.__VTL_BRIDGE__ = 1; } catch (e) {} return window.__VTL_BRIDGE__ === b; })()});
})();
</script>)HTML"}}});

  AppSpec spec;
  // "refused" and "two\nlines" are left out, so the access check turns them away. "missing" is
  // allowed but has no handler and gets a different error.
  spec.context = context_granting(
      {"echo", "fail", "bytes", "drop", "missing", "report", "depth", "plugin:window|is_maximized",
       "named\nline", "not-utf8"},
      {loopback_grant({"main"})});
  spec.on_command = [](CommandCall call) {
    // The arguments arrive unread, as the page's JSON text; a call with a body has none.
    EXPECT_EQ(call.args_text.has_value(), !call.bytes.has_value()) << call.name;
    // The arguments are an empty object until read_args() is called.
    EXPECT_EQ(call.args, Json::object()) << call.name;
    call.read_args();
    EXPECT_EQ(call.webview->label(), "main");
    // The comma expression answers the call and then returns true, which tells the bridge that the
    // command was taken.
    if (call.name == "named\nline") return call.responder.resolve(call.name), true;
    // The byte ff cannot occur in UTF-8, so the page must receive "malformed reply" and not wait
    // for an answer for ever.
    if (call.name == "not-utf8") return call.responder.reject("\xff"), true;
    if (call.name == "echo") {
      // Answered from another thread: the reply still reaches the page.
      std::thread([call] {
        // The thread works on its own copy of the call, since the handler returns before the
        // answer is sent.
        Json echoed = {{"args", call.args}};
        if (call.bytes) echoed["bytes"] = *call.bytes;
        call.responder.resolve(echoed);
      }).detach();
      return true;
    }
    if (call.name == "fail") return call.responder.reject("boom"), true;
    if (call.name == "bytes") return call.responder.resolve_bytes({0, 255, 7}), true;
    if (call.name == "drop") return true;  // the responder goes away unanswered
    if (call.name == "depth") {
      // Arguments nested too deeply leave args_error set. It is sent back as a normal value, so
      // that the page can report the reason.
      if (call.args_error) return call.responder.resolve(*call.args_error), true;
      int depth = 0;
      // Follows the first element at each level and counts the levels. The arguments object is one
      // level and deep(511) adds 511 arrays, which makes 512. With deep(512) it would be 513, one
      // over the limit.
      for (const Json* v = &call.args; v->is_structured(); v = v->is_object() ? &v->front() : &(*v)[0]) {
        ++depth;
        // An empty object or array has no first element to step into, so the walk ends before the
        // loop would ask for one.
        if (v->empty()) break;
      }
      return call.responder.resolve(depth), true;
    }
    if (call.name == "report") {
      const Json& r = call.args;
      Json expected = Json::array({
          {{"value", {{"args", {{"a", 1}}}}}},
          {{"error", "boom"}},
          {{"bytes", {0, 255, 7}}},
          {{"error", "Command was dropped without an answer"}},
          {{"error", "Command missing not found"}},
          {{"error", "Command refused not allowed by ACL"}},
          {{"value", {{"args", Json::object()}, {"bytes", {1, 2, 3}}}}},
          {{"value", false}},
          {{"error", "window not found: nowhere"}},
          {{"value", 512}},
          {{"value", "nesting deeper than 512 levels"}},
          {{"error", "Command two\nlines not allowed by ACL"}},
          {{"value", "named\nline"}},
          {{"value", {{"args", {{"a", "x\ny"}}}}}},
          {{"error", "malformed reply"}},
      });
      EXPECT_EQ(r["results"].size(), expected.size());
      // The bounds test both lists, because the size check above reports a difference but does not
      // stop the test.
      for (size_t i = 0; i < expected.size() && i < r["results"].size(); ++i) {
        EXPECT_EQ(r["results"][i], expected[i]) << "case " << i;
      }
      EXPECT_EQ(r["label"], "main");
      EXPECT_EQ(r["enumerable"], false);
      EXPECT_EQ(r["frozen"], true);
      // The page tried to assign 1 to the bridge and still found the same object there.
      EXPECT_EQ(r["replaced"], true);
      call.responder.resolve(nullptr);
      // Ends the run after the report was answered. Until then the page is still sending its
      // calls.
      finish();
      return true;
    }
    // False means that no handler took the command, which the page sees as "Command missing not
    // found".
    return false;
  };
  spec.setup = [&](const AppHandle& app) -> Status {
    auto built = app->build_window(main_window(server.url("/")));
    if (!built.ok()) return Error{built.error()};
    return {};
  };
  run_app(std::move(spec));
}

// Byte strings in a JSON reply reach the page as their base64 texts, wherever they
// stand, and the page's value equals the one the same reply written as text gives.
TEST(FrameworkGtkBridge, ByteStringsReachThePageAsBase64Texts) {
  // All 256 byte values, so no byte is special to the encoder. As 256 = 3 * 85 + 1, the text also
  // ends in padding, while "hi!" with its three bytes needs none.
  std::vector<uint8_t> all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  const std::vector<Json> cases = {
      Json::binary({}),
      Json::binary({'h', 'i', '!'}),
      Json::array({{{"base64", Json::binary(all)}, {"lastModified", 1700000000123ull},
                    {"name", "a b.txt"}},
                   {{"base64", Json::binary({})}, {"lastModified", 0}, {"name", "\u00e9\u4e2d"}}}),
      // Keys that a page orders before the others, a byte string beside other values.
      {{"10", Json::binary({1})}, {"2", {Json::binary({2, 3}), nullptr, 1.5, "x"}},
       {"nested", {{"deeper", Json::array({Json::binary({255})})}}}},
  };
  HttpServer server({{"/", {"text/html", R"HTML(<!doctype html><script>
(async () => {
  const b = window.__VTL_BRIDGE__;
  const results = [];
  for (let i = 0; ; i++) {
    let bytes;
    try { bytes = await b.invoke('case', {i, as: 'bytes'}); } catch (e) { break; }
    const texts = await b.invoke('case', {i, as: 'texts'});
    results.push({bytes: JSON.stringify(bytes), texts: JSON.stringify(texts),
                  type: typeof bytes});
  }
  await b.invoke('report', {results});
})();
</script>)HTML"}}});
  AppSpec spec;
  spec.context = context_granting({"case", "report"}, {loopback_grant({"main"})});
  spec.on_command = [&cases](CommandCall call) {
    call.read_args();
    if (call.name == "case") {
      size_t i = call.args["i"].get<size_t>();
      // The rejection ends the loop in the page, which therefore needs no count of the cases and
      // follows the list when it grows.
      if (i >= cases.size()) return call.responder.reject("no more"), true;
      // Answered from a worker, as task commands are.
      std::thread([call, value = cases[i]] {
        // Each case is sent twice: once with the byte strings as they are, and once already turned
        // into text, which serves as the reference.
        call.responder.resolve(call.args["as"] == "bytes" ? value : with_base64_texts(value));
      }).detach();
      return true;
    }
    const Json& results = call.args["results"];
    EXPECT_EQ(results.size(), cases.size());
    for (size_t i = 0; i < cases.size() && i < results.size(); ++i) {
      // Compares the texts made by JSON.stringify, so the order of keys counts too. Scripts put
      // integer-like keys first in ascending order, so "2" comes before "10" in both.
      EXPECT_EQ(results[i]["bytes"], results[i]["texts"]) << "case " << i;
      // Compares parsed values with the C++ side. Without this, two replies wrong in the same way
      // would pass the check above.
      EXPECT_EQ(Json::parse(results[i]["bytes"].get<std::string>()), with_base64_texts(cases[i]))
          << "case " << i;
    }
    EXPECT_EQ(results[0]["type"], "string");
    // Three bytes give four base64 characters without padding. The quotes are there because the
    // page sent the value through JSON.stringify.
    EXPECT_EQ(results[1]["bytes"], "\"aGkh\"");
    call.responder.resolve(nullptr);
    finish();
    return true;
  };
  spec.setup = [&](const AppHandle& app) -> Status {
    auto built = app->build_window(main_window(server.url("/")));
    return built.ok() ? Status() : Status(Error{built.error()});
  };
  run_app(std::move(spec));
}

// Only the main frame has the bridge: a cross-origin frame finds no way to call, and
// plugin scripts run in every frame while a window's own scripts run in the top one.
TEST(FrameworkGtkBridge, CrossOriginFrameHasNoBridge) {
  // The frame has a server of its own. Another port makes another origin, so reading the parent's
  // bridge throws and the script notes "blocked".
  HttpServer frames({{"/frame.html", {"text/html", R"HTML(<script>
let parentBridge;
try { parentBridge = typeof parent.__VTL_BRIDGE__; } catch (e) { parentBridge = 'blocked'; }
parent.postMessage({bridge: typeof window.__VTL_BRIDGE__, parentBridge,
                    plugin: window.__plugin === 1, own: window.__own === 1}, '*');
</script>)HTML"}}});
  // The listener is added before the iframe is parsed, so the frame's message cannot arrive too
  // early.
  HttpServer server({{"/",
                      {"text/html",
                       "<script>addEventListener('message', e => "
                       "__VTL_BRIDGE__.invoke('report', {frame: e.data, "
                       "plugin: window.__plugin === 1, own: window.__own === 1}));"
                       "</script><iframe src='" +
                           frames.url("/frame.html") + "'></iframe>"}}});
  AppSpec spec;
  spec.context = context_granting({"report"}, {loopback_grant({"main"})});
  spec.plugins.push_back(Plugin{"probe", "window.__plugin = 1;", nullptr});
  spec.on_command = [](CommandCall call) {
    call.read_args();
    // The frame cannot call commands itself, so its findings come through postMessage, and the
    // main page passes them on.
    EXPECT_EQ(call.args["frame"]["bridge"], "undefined");
    EXPECT_EQ(call.args["frame"]["parentBridge"], "blocked");
    EXPECT_EQ(call.args["frame"]["plugin"], true);
    // The plugin's script is present in both frames, while the window's own script, added in setup
    // below, is present in the main page alone.
    EXPECT_EQ(call.args["frame"]["own"], false);
    EXPECT_EQ(call.args["plugin"], true);
    EXPECT_EQ(call.args["own"], true);
    call.responder.resolve(nullptr);
    finish();
    return true;
  };
  spec.setup = [&](const AppHandle& app) -> Status {
    auto d = main_window(server.url("/"));
    d.main_frame_init_scripts.push_back("window.__own = 1;");
    auto built = app->build_window(d);
    return built.ok() ? Status() : Status(Error{built.error()});
  };
  run_app(std::move(spec));
}

// A window opened by window.open calls with its own label, and both handles work.
TEST(FrameworkGtkBridge, WindowOpenViewCallsWithItsOwnLabel) {
  // Reading the popup's title needs the handle that window.open returned, and the popup's message
  // needs its opener. Together they check the link between the two pages in both directions.
  HttpServer server({
      {"/",
       {"text/html",
        "<title>opener</title><script>addEventListener('message', e => "
        "__VTL_BRIDGE__.invoke('report', {data: e.data, "
        "title: window.__popup.document.title}));</script>"}},
      {"/popup.html",
       {"text/html",
        "<title>Popup</title><script>"
        "__VTL_BRIDGE__.invoke('who', {label: __VTL_BRIDGE__.label})"
        ".then(() => opener.postMessage('hello', '*'));</script>"}},
  });
  AppSpec spec;
  // The pattern "page-*" covers the label page-0 that the new window gets below.
  spec.context = context_granting({"report", "who"}, {loopback_grant({"main", "page-*"})});
  // The handler of a window refers back to the application. A weak pointer keeps it from owning
  // the application that holds it.
  std::weak_ptr<App> weak;
  spec.on_command = [](CommandCall call) {
    call.read_args();
    // The popup's call comes first: its answer makes the popup post "hello", and that message
    // makes the opener send the report.
    if (call.name == "who") {
      // The label known to the application and the one the script reads from its own bridge must
      // agree.
      EXPECT_EQ(call.webview->label(), "page-0");
      EXPECT_EQ(call.args["label"], "page-0");
      call.responder.resolve(nullptr);
      return true;
    }
    EXPECT_EQ(call.webview->label(), "main");
    EXPECT_EQ(call.args["data"], "hello");
    EXPECT_EQ(call.args["title"], "Popup");
    call.responder.resolve(nullptr);
    finish();
    return true;
  };
  spec.setup = [&](const AppHandle& app) -> Status {
    weak = app;
    auto d = main_window(server.url("/"));
    d.handlers.on_new_window = [&weak, &server](const NewWindowRequest& request) {
      EXPECT_EQ(request.url.href(), server.url("/popup.html"));
      auto app = weak.lock();
      WindowDescription popup;
      popup.label = "page-0";
      popup.url = WebViewUrl::external("about:blank");
      // Ties the new view to the page that opened it, so that window.opener and the handle
      // returned by window.open work. The popup's address comes from window.open, not from the
      // description.
      popup.opener = request.features.opener;
      auto built = app->build_window(popup);
      EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
      // If the window could not be built, the request is denied and the page gets no popup.
      return built.ok() ? NewWindowResponse::create(*built) : NewWindowResponse::deny();
    };
    d.handlers.on_page_load = [](const WebViewPtr& view, const PageLoadEvent& event) {
      // The application's scripts run as from a user action, so the popup opens.
      if (view->label() == "main" && event.phase == PageLoadEvent::Phase::Finished) {
        // Waits until the opener has loaded, so its message listener is in place before the popup
        // exists.
        EXPECT_TRUE(view->eval("window.__popup = window.open('/popup.html');").ok());
      }
    };
    auto built = app->build_window(d);
    return built.ok() ? Status() : Status(Error{built.error()});
  };
  run_app(std::move(spec));
}

// A loopback port that takes connections and never answers: a frame on it holds its
// page's load open for as long as the test runs.
uint16_t silent_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, which lets the system pick a free one. getsockname then reads back which
  // one it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The conditions run from left to right and stop at the first failure, so a step is not tried on
  // a socket that an earlier step left unusable.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Records the failure without ending the test, as the caller still needs a number for its
    // page.
    ADD_FAILURE() << "no silent port";
    return 1;
  }
  // The system completes connections from the listen queue without accept() being called, so a
  // browser connects and then waits for an answer that does not come.
  return ntohs(address.sin_port);  // kept open until the process ends
}

// The application's scripts run in the page's main frame and not in a subframe, in the
// order sent, while the page is still loading.
TEST(FrameworkGtkBridge, ScriptsOfTheApplicationReachTheMainFrameInOrder) {
  // The main page and the subframe both record probes, so a script that ran in the wrong frame
  // would leave a trace there.
  const std::string listen =
      "<script>window.__probes = []; addEventListener('probe', e => __probes.push(e.detail));"
      "</script>";
  // The first frame reports when it has loaded, and that starts the test. The second one, on the
  // silent port, keeps the load of the whole page from completing in the meantime.
  HttpServer server({
      {"/",
       {"text/html", "<!doctype html>" + listen +
                         "<iframe src='/frame.html' onload=\"__VTL_BRIDGE__.invoke('loading')\">"
                         "</iframe><iframe src='http://127.0.0.1:" +
                         std::to_string(silent_port()) + "/'></iframe>"}},
      {"/frame.html", {"text/html", "<!doctype html>" + listen}},
  });
  // Shared by the page load handler, which sets it, and the command handler, which checks it at
  // the end.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto probe = [](int n) {
    return "dispatchEvent(new CustomEvent('probe', { detail: " + std::to_string(n) + " }))";
  };
  AppSpec spec;
  spec.context = context_granting({"loading", "seen"}, {loopback_grant({"main"})});
  spec.on_command = [finished, probe](CommandCall call) {
    call.read_args();
    call.responder.resolve(nullptr);
    const WebViewPtr& view = call.webview;
    if (call.name == "loading") {
      // Three separate scripts are sent without waiting in between, so "1,2,3" in the report shows
      // that their order was kept.
      EXPECT_TRUE(view->eval(probe(1)).ok());
      EXPECT_TRUE(view->eval(probe(2)).ok());
      EXPECT_TRUE(view->eval(probe(3)).ok());
      // Sent last, so it also relies on the order: if it ran early, some of the probes would be
      // missing from its text.
      EXPECT_TRUE(view->eval("__VTL_BRIDGE__.invoke('seen', {main: __probes.join(), frame: "
                             "frames[0].__probes.join(), state: document.readyState})")
                      .ok());
      return true;
    }
    EXPECT_EQ(call.name, "seen");
    EXPECT_EQ(call.args["main"], "1,2,3");
    // frames[0] is the subframe from the page's own server, so the main page may read it. An empty
    // join means that no probe ran there.
    EXPECT_EQ(call.args["frame"], "");
    // Both checks show that the scripts ran during loading: the document is not complete, and the
    // application has not yet been told that the page finished.
    EXPECT_NE(call.args["state"], "complete");
    EXPECT_FALSE(finished->load());
    finish();
    return true;
  };
  spec.setup = [&server, finished](const AppHandle& app) -> Status {
    auto d = main_window(server.url("/"));
    d.handlers.on_page_load = [finished](const WebViewPtr&, const PageLoadEvent& event) {
      if (event.phase == PageLoadEvent::Phase::Finished) finished->store(true);
    };
    auto built = app->build_window(d);
    return built.ok() ? Status() : Status(Error{built.error()});
  };
  run_app(std::move(spec));
}

}  // namespace
}  // namespace vtl::fw::testing_gtk
