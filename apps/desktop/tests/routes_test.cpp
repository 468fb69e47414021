/*
 * Drives zoom and route navigation against a fake application and reads back the scripts its web
 * views were given. A route is sent at once to a page that can take it; otherwise it is kept as
 * pending until the main page has loaded or a caller takes it. The zoom percent, the main page's
 * readiness and the pending route are reached through free functions, not through the application,
 * so they are shared state. The fixture therefore resets the zoom along with building a new
 * application.
 */
#include "src/main/routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "src/main/engine.h"
#include "src/main/main_window.h"
#include "tests/shell_test_support.h"
#include "vtl/fw/testing/fake.h"
#include "vtl/json.h"

namespace vtl::desktop {
namespace {

using fw::testing::FakeApp;
using fw::testing::FakeWebView;
using fw::testing::FakeWindow;

// Compared as a whole string, so a change of spacing or quoting in the script that apply_zoom
// sends fails the zoom tests.
std::string zoom_event(uint32_t percent) {
  return "dispatchEvent(new CustomEvent('vtl-zoom', { detail: { percent: " +
         std::to_string(percent) + " } }))";
}

// The route a navigation script carries, read back from its JSON literal.
std::optional<std::string> route_in(const std::string& script) {
  // Both markers must match the text of navigate_script exactly; what lies between them is the
  // JSON literal, quotes included.
  const std::string start = "(() => { const to = ";
  const std::string end = "; if (location.pathname === '/login')";
  // Scripts of another kind, such as a zoom event, give nullopt here, and routes_of leaves them
  // out.
  if (!script.starts_with(start)) return std::nullopt;
  size_t stop = script.find(end);
  if (stop == std::string::npos) return std::nullopt;
  Result<Json> parsed = json::parse(script.substr(start.size(), stop - start.size()));
  if (!parsed.ok() || !parsed->is_string()) return std::nullopt;
  return parsed->get<std::string>();
}

class RoutesTest : public ::testing::Test {
 protected:
  // Runs before any window exists, so the zoom reset leaves no script in a view.
  // OpenRouteFollowsTheFocusedShellPage also calls it by hand for each case.
  void SetUp() override {
    app_ = FakeApp::create();
    apply_zoom(app_, 100);
  }

  // Hands back the window unfocused and with no recorded scripts, so later checks see only what
  // the test itself caused.
  std::shared_ptr<FakeWindow> window(const std::string& label) {
    fw::WindowDescription description;
    description.label = label;
    EXPECT_TRUE(app_->build_window(std::move(description)).ok());
    auto built = app_->fake_window(label);
    built->set_focused(false);
    app_->fake_webview(label)->clear_scripts();
    return built;
  }

  // Routes the page in `label` was sent by navigate_page.
  std::vector<std::string> routes_of(const std::string& label) {
    std::vector<std::string> routes;
    for (const std::string& script : app_->fake_webview(label)->scripts()) {
      if (auto route = route_in(script)) routes.push_back(*route);
    }
    return routes;
  }

  std::shared_ptr<FakeApp> app_;
  testing::RouteState routes_;
};

TEST(Zoom, SnapsToTheNearestStepTiesDown) {
  // The steps around a value decide the result: 58 is 8 from 50 and 9 from 67, so it gives 50,
  // while 59 gives 67. 105 and 275 lie halfway and go down. Values outside 50 to 300 end at the
  // nearer limit, up to the largest uint32_t.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {130, 125}, {0, 50},    {1000, 300}, {71, 67},   {105, 100}, {50, 50},
      {58, 50},   {59, 67},   {300, 300},  {275, 250}, {276, 300}, {4294967295u, 300},
      {100, 100}, {117, 110}, {118, 125},
  };
  for (auto [percent, step] : cases) EXPECT_EQ(snap_zoom(percent), step) << percent;
}

TEST_F(RoutesTest, ApplyZoomReachesEveryShellWindowOnly) {
  auto main = window("main");
  auto page = window("page-0");
  auto play = window("play-local-5173");
  // A child web view inside main, to show that the zoom goes by the view and not by the window
  // holding it.
  fw::ChildWebViewDescription game;
  game.label = "game-main";
  ASSERT_TRUE(main->add_child_webview(std::move(game)).ok());

  // The answer is the snapped step, not the request: 130 becomes 125, which the views get as the
  // factor 1.25.
  EXPECT_EQ(apply_zoom(app_, 130), 125u);
  EXPECT_EQ(zoom_percent(), 125u);
  for (const char* label : {"main", "page-0"}) {
    auto view = app_->fake_webview(label);
    EXPECT_DOUBLE_EQ(view->zoom().value_or(0), 1.25) << label;
    EXPECT_EQ(view->scripts(), std::vector<std::string>{zoom_event(125)}) << label;
  }
  for (const char* label : {"play-local-5173", "game-main"}) {
    auto view = app_->fake_webview(label);
    EXPECT_DOUBLE_EQ(view->zoom().value_or(0), 1.0) << label;
    EXPECT_TRUE(view->scripts().empty()) << label;
  }
}

TEST_F(RoutesTest, ApplyZoomGoesOnPastAFailingWindow) {
  window("main");
  window("page-0");
  app_->fake_webview("main")->fail_eval("gone");
  EXPECT_EQ(apply_zoom(app_, 200), 200u);
  EXPECT_EQ(app_->fake_webview("page-0")->scripts(), std::vector<std::string>{zoom_event(200)});
}

TEST_F(RoutesTest, NavigateScriptCarriesAnyRouteAsJson) {
  // Quotes, backslashes, control characters and a NUL must all survive the JSON literal. The
  // explicit length 6 keeps the NUL and the x after it; without it the string would end at "/nul".
  const std::vector<std::string> routes = {
      "/settings",          "/settings/about?check=1", "/a\"b\\c",        "/x';alert(1);'",
      "/line\nbreak\t\x01", std::string("/nul\0x", 6), "/</script>\u2028"};
  for (const std::string& route : routes) {
    EXPECT_EQ(route_in(navigate_script(route)), route) << route;
  }
  // On the login page the route is stored in the "then" parameter without a reload; on other pages
  // it goes out as an event.
  EXPECT_EQ(
      navigate_script("/settings"),
      "(() => { const to = \"/settings\"; if (location.pathname === '/login') { const u = new "
      "URL(location.href); u.searchParams.set('then', to); history.replaceState(null, '', "
      "u.pathname + u.search + u.hash); } else { dispatchEvent(new CustomEvent('vtl-navigate', "
      "{ detail: to })); } })()");
}

TEST_F(RoutesTest, OpenRouteFollowsTheFocusedShellPage) {
  struct Case {
    const char* name;
    const char* focused;  // none: no window focused
    bool main_ready;
    const char* navigated;  // none: the route stays pending
  };
  const Case cases[] = {
      {"page window focused", "page-0", false, "page-0"},
      {"ready main focused", "main", true, "main"},
      {"play window focused, main ready", "play-1", true, "main"},
      {"nothing focused, main ready", nullptr, true, "main"},
      {"main focused before its page loaded", "main", false, nullptr},
      {"play window focused, main not ready", "play-1", false, nullptr},
  };
  for (const Case& c : cases) {
    // Replaces the application but not routes_, so engine_starts adds up over the cases and must
    // stay 0 throughout.
    SetUp();
    for (const char* label : {"main", "page-0", "play-1"}) window(label);
    if (c.focused) app_->fake_window(c.focused)->set_focused(true);
    set_main_ready(c.main_ready);
    int shown_before = app_->fake_window(c.navigated ? c.navigated : "main")->show_calls();

    open_route(app_, "/settings");

    for (const char* label : {"main", "page-0", "play-1"}) {
      bool expected = c.navigated && std::string(label) == c.navigated;
      EXPECT_EQ(routes_of(label),
                expected ? std::vector<std::string>{"/settings"} : std::vector<std::string>{})
          << c.name << ": " << label;
    }
    // Brought to the front in every case: the one navigated, or main for the pending route.
    EXPECT_GT(app_->fake_window(c.navigated ? c.navigated : "main")->show_calls(), shown_before)
        << c.name;
    // Taking the route also clears it, so the next case starts with none pending.
    EXPECT_EQ(take_pending_route(),
              c.navigated ? std::nullopt : std::optional<std::string>("/settings"))
        << c.name;
    EXPECT_EQ(routes_.engine_starts, 0) << c.name;
  }
}

TEST_F(RoutesTest, WithoutAMainWindowTheLastRouteWaitsAndTheEngineStarts) {
  // Only one route is kept: the second call replaces the first.
  open_route(app_, "/settings");
  open_route(app_, "/settings/about?check=1");
  EXPECT_EQ(routes_.engine_starts, 1);  // the second start finds the first one running
  EXPECT_EQ(take_pending_route(), "/settings/about?check=1");
  EXPECT_EQ(take_pending_route(), std::nullopt);
}

TEST_F(RoutesTest, ThePendingRouteReachesTheMainPageWhenItHasLoaded) {
  open_route(app_, "/settings");
  // The window is built after the route was opened, so only the load event below can deliver it.
  window("main");
  auto view = app_->fake_webview("main");
  on_shell_page_load(view, {fw::PageLoadEvent::Phase::Finished, "http://127.0.0.1:4312/"});
  EXPECT_EQ(routes_of("main"), std::vector<std::string>{"/settings"});
  EXPECT_EQ(take_pending_route(), std::nullopt);
}

}  // namespace
}  // namespace vtl::desktop
