/*
 * Follows a game view from its first placement to its end. A game_place call builds the view,
 * moves it, reloads it or sends it to another address, and game_remove, a new load of the host
 * page or the loss of the window ends it. The tests compare the fake webview with the registered
 * entry, since both must appear and vanish together. Visibility and alpha are tracked apart: a
 * view can be visible yet fully transparent until its page has loaded.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "game_test_support.h"
#include "src/main/address_rules.h"

namespace vtl::desktop::testing {
namespace {

using native::testing::fake_feature_changes;
using native::testing::fake_view_alpha;

// The address goes into the JSON without escaping, which suits the plain addresses used here.
std::string loaded_script(const std::string& url) {
  return "dispatchEvent(new CustomEvent('vtl-game-loaded', { detail: {\"url\":\"" + url + "\"} }))";
}

using GameViewTest = GameTest;

TEST_F(GameViewTest, HiddenPlacementWithoutAViewCreatesNothing) {
  place(main_, placement(kGame, 0, false));
  EXPECT_EQ(game(), nullptr);
  // A hidden placement leaves no entry either, so nothing is remembered for a later one.
  EXPECT_FALSE(game_view_entry("game-main"));
  EXPECT_FALSE(has_game_webview("game-main"));
}

TEST_F(GameViewTest, VisiblePlacementBuildsATransparentGameView) {
  place(main_, placement(kGame, 7));
  auto view = game();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->window()->label(), "main");
  EXPECT_EQ(view->url().value(), kGame);
  EXPECT_TRUE(view->visible());
  EXPECT_EQ(fake_view_alpha(native_of(view)), 0.0);
  // The entry keeps the address and reload token that later placements are compared with; the last
  // false means not yet loaded.
  EXPECT_EQ(game_view_entry("game-main"), (GameView{kGame, 7, true, false}));
  EXPECT_TRUE(has_game_webview("game-main"));
  // The comparison covers order and count, so an added, dropped or reordered feature change fails
  // here.
  const std::vector<std::pair<std::string, bool>> features = {
      {"WebGPUEnabled", true},
      {"RequestIdleCallbackEnabled", true},
      {"PreferPageRenderingUpdatesNear60FPSEnabled", false}};
  EXPECT_EQ(fake_feature_changes(native_of(view)), features);
  ASSERT_TRUE(view->handlers().on_navigation && view->handlers().on_new_window);
  EXPECT_EQ(view->position().x, 10);
  EXPECT_EQ(view->size().height, 200);
}

// The same address with the same token only moves; another token reloads and keeps the
// view opaque; another address navigates and hides the view until it has loaded.
TEST_F(GameViewTest, LaterPlacementsMoveReloadOrNavigate) {
  place(main_, placement(kGame, 1));
  auto view = game();
  // A finished load does two things: it makes the view opaque and tells the host page which
  // address loaded.
  view->simulate_page_load(fw::PageLoadEvent::Phase::Finished, kGame);
  EXPECT_EQ(fake_view_alpha(native_of(view)), 1.0);
  EXPECT_EQ(main_->scripts(), std::vector<std::string>{loaded_script(kGame)});

  place(main_, placement(kGame, 1, true, 50, 60, 70, 80));
  EXPECT_EQ(view->reload_count(), 0);
  EXPECT_TRUE(view->navigations().empty());
  EXPECT_EQ(view->position().x, 50);
  EXPECT_EQ(view->size().width, 70);
  EXPECT_EQ(fake_view_alpha(native_of(view)), 1.0);

  // Only the token differs from the last placement, 2 against 1, so the view reloads and still
  // counts as loaded.
  place(main_, placement(kGame, 2));
  EXPECT_EQ(view->reload_count(), 1);
  EXPECT_EQ(fake_view_alpha(native_of(view)), 1.0);
  EXPECT_TRUE(game_view_entry("game-main")->loaded);
  view->simulate_page_load(fw::PageLoadEvent::Phase::Finished, kGame);
  EXPECT_EQ(main_->scripts().size(), 2u);

  const std::string other = "https://example.com/play";
  // The token stays 2, so the address alone causes the navigation; the entry goes back to not
  // loaded.
  place(main_, placement(other, 2));
  EXPECT_EQ(view->navigations(), std::vector<std::string>{other});
  EXPECT_EQ(fake_view_alpha(native_of(view)), 0.0);
  EXPECT_EQ(game_view_entry("game-main"), (GameView{other, 2, true, false}));

  // Hiding the view during a load does not stop the load from being tracked: the finish raises
  // alpha to 1 and informs the page, but the view stays invisible.
  place(main_, placement(other, 2, false));
  EXPECT_FALSE(view->visible());
  view->simulate_page_load(fw::PageLoadEvent::Phase::Started, other);
  EXPECT_EQ(fake_view_alpha(native_of(view)), 0.0);
  view->simulate_page_load(fw::PageLoadEvent::Phase::Finished, other);
  EXPECT_EQ(fake_view_alpha(native_of(view)), 1.0);
  EXPECT_FALSE(view->visible());
  EXPECT_EQ(main_->scripts().back(), loaded_script(other));
}

TEST_F(GameViewTest, BoundsFollowTheZoom) {
  apply_zoom(app_, 125);
  // At 125 percent, x 100 becomes 125 and y 8 becomes 10. Width 0 and height -5 are first raised
  // to 1 and then scaled, which gives 1.25 for both.
  place(main_, placement(kGame, 0, true, 100, 8, 0, -5));
  auto view = game();
  EXPECT_DOUBLE_EQ(view->position().x, 125);
  EXPECT_DOUBLE_EQ(view->position().y, 10);
  EXPECT_DOUBLE_EQ(view->size().width, 1.25);
  EXPECT_DOUBLE_EQ(view->size().height, 1.25);
}

TEST_F(GameViewTest, AddressesThatAreNoWebAddressesAreRefused) {
  // Text that does not parse is "Not an address"; text that parses with a scheme other than http
  // or https is "Not a web address".
  const struct {
    const char* url;
    std::string error;
  } cases[] = {
      {"ftp://example.com/game", "Not a web address: ftp://example.com/game"},
      {"file:///tmp/game.html", "Not a web address: file:///tmp/game.html"},
      {"game", "Not an address: game"},
      {"http://", "Not an address: http://"},
  };
  for (const auto& c : cases) {
    // Uses call directly because place expects a null answer and would fail on these errors.
    Reply reply = call(main_, "game_place", placement(c.url));
    EXPECT_EQ(reply.kind, Reply::Kind::Error) << c.url;
    EXPECT_EQ(reply.error, c.error);
  }
  EXPECT_EQ(game(), nullptr);
  EXPECT_FALSE(game_view_entry("game-main"));
}

TEST_F(GameViewTest, OnlyViewsBuiltOnALoopbackAddressGetTheHostBridge) {
  const struct {
    const char* url;
    bool bridge;
  } cases[] = {
      {"http://127.0.0.1:5173/", true},
      {"http://localhost:8080/index.html", true},
      {"https://example.com/", false},
  };
  for (const auto& c : cases) {
    place(main_, placement(c.url));
    std::vector<std::string> expected;
    if (c.bridge) expected.emplace_back(HOST_BRIDGE_SCRIPT);
    EXPECT_EQ(game()->init_scripts(), expected) << c.url;
    // Init scripts belong to the building of a view. Without the removal, the next placement would
    // only navigate the existing view and the bridge choice would not be made again.
    ASSERT_TRUE(call(main_, "game_remove").json.is_null());
  }
}

TEST_F(GameViewTest, AViewPlacedInAHiddenWindowShowsWithTheWindow) {
  ASSERT_TRUE(app_->get_window("main")->hide().ok());
  place(main_, placement(kGame));
  auto view = game();
  EXPECT_FALSE(view->visible());
  // Bringing the window to front also brings back its registered game view, which had been placed
  // as visible while the window was hidden.
  bring_to_front(app_->get_window("main"));
  EXPECT_TRUE(view->visible());
  EXPECT_TRUE(main_->visible());

  // Hiding on a close request hides page and game; an unregistered game view stays hidden.
  ASSERT_TRUE(app_->get_window("main")->hide().ok());
  refresh_game_views(app_->get_window("main"));
  EXPECT_FALSE(view->visible());
  EXPECT_FALSE(main_->visible());
  // With the entry gone, bring_to_front no longer knows the view and leaves it hidden. Alpha is
  // still 0 because no load has finished in this test.
  reset_game_state_for_testing();
  bring_to_front(app_->get_window("main"));
  EXPECT_FALSE(view->visible());
  EXPECT_EQ(fake_view_alpha(native_of(view)), 0.0);
}

TEST_F(GameViewTest, TheGameViewEnds) {
  const struct {
    const char* how;
    std::function<void()> end;
    bool view_closed;
  } cases[] = {
      {"game_remove", [this] { EXPECT_TRUE(call(main_, "game_remove").json.is_null()); }, true},
      {"the page loads",
       [this] {
         // The start of a load is enough: the page that placed the game is being replaced, so its
         // view goes too.
         on_shell_page_load(main_, {fw::PageLoadEvent::Phase::Started, kEngine});
       },
       true},
      {"the window goes", [this] { EXPECT_TRUE(app_->get_window("main")->destroy().ok()); }, false},
  };
  for (const auto& c : cases) {
    // Destroying the window takes the main page with it, so a case that follows such an end needs
    // a new one. The lambdas read main_ when they run and so see the replacement.
    if (!app_->get_window("main")) main_ = page("main");
    place(main_, placement(kGame));
    auto view = game();
    ASSERT_NE(view, nullptr);
    c.end();
    EXPECT_FALSE(game_view_entry("game-main")) << c.how;
    EXPECT_FALSE(has_game_webview("game-main")) << c.how;
    if (c.view_closed) {
      EXPECT_TRUE(view->closed()) << c.how;
      EXPECT_EQ(game(), nullptr) << c.how;
    }
  }
}

TEST_F(GameViewTest, EachWindowHasItsOwnGameView) {
  auto other = page("page-0");
  place(main_, placement(kGame));
  place(other, placement("https://example.com/", 3));
  ASSERT_NE(game("page-0"), nullptr);
  EXPECT_EQ(game("page-0")->window()->label(), "page-0");
  EXPECT_EQ(game_view_entry("game-page-0")->url, "https://example.com/");
  EXPECT_EQ(game_view_entry("game-main")->url, kGame);

  // The loaded event goes only to the page of the view's own window.
  game("page-0")->simulate_page_load(fw::PageLoadEvent::Phase::Finished, "https://example.com/");
  EXPECT_TRUE(main_->scripts().empty());
  EXPECT_EQ(other->scripts().size(), 1u);

  // The view to remove follows from the calling page, so the main window's game stays.
  ASSERT_TRUE(call(other, "game_remove").json.is_null());
  EXPECT_NE(game(), nullptr);
  EXPECT_EQ(game("page-0"), nullptr);
}

TEST_F(GameViewTest, GameViewsStayOnTheirGame) {
  place(main_, placement(kGame));
  auto view = game();
  // A different path on the game's own origin counts as staying on the game.
  EXPECT_TRUE(view->simulate_navigation("http://127.0.0.1:5173/level2.html"));
  // Without an entry there is no game address to stay on.
  reset_game_state_for_testing();
  // Compared with the general rule given no game address, not with a fixed answer, so the test
  // holds whatever that rule decides.
  EXPECT_EQ(
      view->simulate_navigation("http://127.0.0.1:5173/level2.html"),
      allow_navigation(Url::parse("http://127.0.0.1:5173/level2.html").value(), std::nullopt));
}

}  // namespace
}  // namespace vtl::desktop::testing
