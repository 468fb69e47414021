// window.open and the new-window handler: the geometry its features ask for reaches the
// handler inside WebKit's "create", from the page and from its frames.
#include <optional>

#include "harness.h"
#include "window_features.h"

namespace vtl::fw::testing_gtk {
namespace {

using gtk::parse_window_features;

// Turns the size into a plain pair that compares with a table's expected value; an absent size
// stays absent.
std::optional<std::pair<double, double>> pair_of(const std::optional<LogicalSize>& s) {
  if (!s) return std::nullopt;
  return std::pair{s->width, s->height};
}

std::optional<std::pair<double, double>> pair_of(const std::optional<LogicalPosition>& p) {
  if (!p) return std::nullopt;
  return std::pair{p->x, p->y};
}

using Pair = std::optional<std::pair<double, double>>;

// Size and position are judged apart: a row can yield one without the other, and half of either
// counts as none.
TEST(FrameworkGtkWindowFeatures, ReadsTheGeometryAsBrowsersTokenizeIt) {
  struct Case {
    const char* features;
    Pair size;
    Pair position;
  };
  // The rows pin these rules: names ignore case, spaces, commas and semicolons separate entries,
  // innerWidth or screenX work like width or left, and the last of a repeated name wins (width
  // 100, then 200, gives 200). Text that is no number reads as 0 for a position, so
  // "left=x,top=+3" gives (0, 3), while the same text as a width leaves no size.
  const Case cases[] = {
      {"width=640,height=480,left=10,top=20", std::pair{640.0, 480.0}, std::pair{10.0, 20.0}},
      {"innerWidth=300 innerHeight=200 screenX=-5 screenY=7", std::pair{300.0, 200.0},
       std::pair{-5.0, 7.0}},
      {"  WIDTH = 320 ,, HeIgHt=240px;", std::pair{320.0, 240.0}, std::nullopt},
      {"width=100,height=100,width=200", std::pair{200.0, 100.0}, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"noopener,popup", std::nullopt, std::nullopt},
      {"width=640", std::nullopt, std::nullopt},           // a size needs both
      {"width=0,height=480", std::nullopt, std::nullopt},  // 0 asks for nothing
      {"width=-640,height=480", std::nullopt, std::nullopt},
      {"width=abc,height=480", std::nullopt, std::nullopt},
      {"width=99999999999,height=480", std::nullopt, std::nullopt},
      {"width,height=480", std::nullopt, std::nullopt},
      {"width=,height=480", std::nullopt, std::nullopt},  // the "," ends the value
      {"left=x,top=+3", std::nullopt, std::pair{0.0, 3.0}},
      {"left=10", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto geometry = parse_window_features(c.features);
    EXPECT_EQ(pair_of(geometry.size), c.size) << c.features;
    // The features string is printed with a failure, as the loop gives no other hint of the row.
    EXPECT_EQ(pair_of(geometry.position), c.position) << c.features;
  }
}

// Each case is run from the application (a user gesture), the handler refuses, and the
// page reports that window.open answered null. The page tries to replace window.open
// first, which must not take the features away.
TEST(FrameworkGtkWindowFeatures, ReachTheHandlerFromThePageAndItsFrames) {
  // The frame defines openHere so that the page can have window.open called on the frame's own
  // window rather than on the page's.
  HttpServer server({
      {"/",
       {"text/html",
        "<script>try { window.open = null; delete window.open; } catch (e) {}</script>"
        "<iframe src='/frame.html'></iframe>"}},
      {"/frame.html",
       {"text/html", "<script>window.openHere = (u, f) => window.open(u, '', f);</script>"}},
      {"/opened.html", {"text/html", "opened"}},
  });
  struct Case {
    std::string script;
    std::string url;
    Pair size;
    Pair position;
  };
  const std::string geometry = "'width=640,height=480,left=10,top=20'";
  // The "?frame" query serves the same page but lets the handler's request be told apart from one
  // made by the main page.
  const std::string in_frame = "'" + server.url("/opened.html?frame") + "'";
  // Each opener is tried with and without features; the last two rows make sure no geometry is
  // carried over from an earlier call.
  auto cases = std::make_shared<std::vector<Case>>(std::vector<Case>{
      {"window.open('/opened.html', '', " + geometry + ")", server.url("/opened.html"),
       std::pair{640.0, 480.0}, std::pair{10.0, 20.0}},
      {"frames[0].openHere(" + in_frame + ", " + geometry + ")", server.url("/opened.html?frame"),
       std::pair{640.0, 480.0}, std::pair{10.0, 20.0}},
      {"window.open('/opened.html')", server.url("/opened.html"), std::nullopt, std::nullopt},
      {"frames[0].openHere(" + in_frame + ", '')", server.url("/opened.html?frame"), std::nullopt,
       std::nullopt},
  });
  auto seen = std::make_shared<std::vector<NewWindowRequest>>();
  auto view = std::make_shared<WebViewPtr>();
  // The window.open call sits inside the arguments of invoke, so it is evaluated first: by the
  // time "opened" arrives, the new-window handler has already recorded its request. `none` tells
  // whether the call answered null.
  auto run_case = [cases, view](size_t i) {
    std::string script = "__VTL_BRIDGE__.invoke('opened', {i: " + std::to_string(i) + ", none: (" +
                         (*cases)[i].script + ") === null});";
    EXPECT_TRUE((*view)->eval(script).ok());
  };

  AppSpec spec;
  spec.context.access.allowed["opened"] = {loopback_grant({"main"})};
  spec.on_command = [cases, seen, run_case](CommandCall call) {
    call.read_args();
    size_t i = call.args["i"].get<size_t>();
    const Case& c = (*cases)[i];
    EXPECT_EQ(call.args["none"], true) << c.script;
    // One request per case: case 0 must find one entry, case 1 two. A missing or doubled request
    // shows up here, and the guard below then keeps back() from being read for the wrong case.
    EXPECT_EQ(seen->size(), i + 1) << c.script;
    if (seen->size() == i + 1) {
      const NewWindowRequest& request = seen->back();
      EXPECT_EQ(request.url.href(), c.url) << c.script;
      EXPECT_EQ(pair_of(request.features.size), c.size) << c.script;
      EXPECT_EQ(pair_of(request.features.position), c.position) << c.script;
    }
    call.responder.resolve(nullptr);
    // The next case starts only after this one is checked, so the index and the number of recorded
    // requests stay in step.
    if (i + 1 < cases->size()) {
      run_case(i + 1);
    } else {
      finish();
    }
    return true;
  };
  // The server is captured by reference; it outlives the run because run_app does not return.
  spec.setup = [&server, seen, view, run_case](const AppHandle& app) -> Status {
    WindowDescription d;
    d.label = "main";
    d.url = WebViewUrl::external(server.url("/"));
    d.handlers.on_new_window = [seen](const NewWindowRequest& request) {
      seen->push_back(request);
      // Denying is what makes window.open answer null in the page, which `none` reports.
      return NewWindowResponse::deny();
    };
    // The view is handed over here for run_case to use. Waiting for Finished matters because the
    // cases call openHere, which the frame's script has to define first.
    d.handlers.on_page_load = [view, run_case](const WebViewPtr& v, const PageLoadEvent& event) {
      if (event.phase != PageLoadEvent::Phase::Finished) return;
      *view = v;
      run_case(0);
    };
    auto built = app->build_window(d);
    return built.ok() ? Status() : Status(Error{built.error()});
  };
  run_app(std::move(spec));
}

}  // namespace
}  // namespace vtl::fw::testing_gtk
