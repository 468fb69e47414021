/*
 * Asks for game windows as a page would and checks the windows, scripts and browser runs that
 * follow. Most tests call `game_window` directly with "main" as the calling page; the last ones go
 * through `invoke`, so argument decoding, the caller check and the threads take part. A request's
 * address decides whether it is admitted and which label its window gets, and that label later
 * finds the same window for focus, reload or close. Popups take their labels from a process-wide
 * counter, so those tests count from its current value.
 */
#include "src/game_view/play_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/game_view/game_view.h"
#include "src/main/main_window.h"
#include "tests/open_stub.h"
#include "tests/shell_test_support.h"
#include "vtl/fw/testing/fake.h"
#include "vtl/native/testing/game_fake.h"
#include "vtl/native/webkit_tweaks.h"

namespace vtl::desktop {
namespace {

using namespace std::chrono_literals;
using fw::testing::FakeApp;
using fw::testing::FakeWebView;
using fw::testing::FakeWindow;

// The tables below use port 4312 for addresses that must be refused as the engine's own.
constexpr const char* kEngine = "http://127.0.0.1:4312/";
constexpr const char* kNotAGame =
    "Only a game preview or community game opens in a window of its own.";

// Leaves size, close and reload unset, so a test states just the fields it is about.
PlayWindowRequest open_request(std::string url) {
  PlayWindowRequest request;
  request.url = std::move(url);
  request.title = "My Game";
  return request;
}

// The handle is made from a raw pointer and does not keep the view alive; the app's window does.
fw::NativeWebView native_of(const std::shared_ptr<FakeWebView>& view) {
  return {static_cast<fw::WebView*>(view.get())};
}

// The engine's page in "main" and the play windows it opens, on the test double.
class PlayWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    set_engine_url(Url::parse(kEngine).value());
    app_ = testing::commanded_app();
    fw::WindowDescription main;
    main.label = "main";
    ASSERT_TRUE(app_->build_window(std::move(main)).ok());
    main_ = app_->fake_webview("main");
    // The caller's address matters: a game on the same origin as its calling page is refused.
    main_->set_current_url("http://127.0.0.1:4312/games");
  }

  // Requests made here have "main" as their opener, the page that is told when the window closes.
  Status open(PlayWindowRequest request) { return game_window(app_, main_, request); }

  // Comparing all labels shows what opened and also that nothing else did.
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& w : app_->windows()) out.push_back(w->label());
    return out;
  }

  std::shared_ptr<FakeApp> app_;
  std::shared_ptr<FakeWebView> main_;
};

TEST_F(PlayWindows, AdmitsGamePreviewsAndCommunityGamesUnderTheirLabels) {
  struct Case {
    const char* url;
    const char* label;  // null: refused with kNotAGame
  };
  // The label comes from the host or port, never from path or query: port 8080 gives
  // "play-local-8080" for each of the loopback spellings. For a community game it is the first
  // part of the host, in lower case and without the underscore, so "My_Game.Arcade" becomes
  // "mygame" while "my-game" keeps its hyphen.
  const Case cases[] = {
      {"http://127.0.0.1:5173/", "play-local-5173"},
      {"http://localhost:8080/index.html?level=2", "play-local-8080"},
      {"http://[::1]:9000/", "play-local-9000"},
      {"https://my-game.vortle.example/play", "play-my-game"},
      {"https://My_Game.Arcade.vortle.example/", "play-mygame"},
      {"https://127.0.0.1:5173/", nullptr},     // a preview is plain http
      {"http://127.0.0.1/", nullptr},           // no port of its own
      {"http://127.0.0.1:80/", nullptr},        // the default port counts as none
      {"http://127.0.0.1:4312/game", nullptr},  // the engine's origin
      {"http://192.168.1.4:5173/", nullptr},    // not loopback
      {"https://vortle.example/", nullptr},     // the bare game site
      {"http://my-game.vortle.example/", nullptr},
      {"ftp://127.0.0.1:21/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Status status = open(open_request(c.url));
    if (!c.label) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), kNotAGame);
      continue;
    }
    ASSERT_TRUE(status.ok()) << status.error();
    auto window = app_->fake_window(c.label);
    ASSERT_TRUE(window);
    const fw::WindowDescription& d = window->description();
    EXPECT_EQ(d.url.kind, fw::WebViewUrl::Kind::External);
    // The window is sent to the parsed address, not to the text as it was written.
    EXPECT_EQ(d.url.value, Url::parse(c.url)->href());
    EXPECT_EQ(d.title, "My Game");
    EXPECT_FALSE(d.file_drop_enabled);
  }
  // "main" and the five admitted games. The labels all differ, so no request reused a window, and
  // the refused ones added none.
  EXPECT_EQ(labels().size(), 1u + 5u);
}

TEST_F(PlayWindows, RefusesTheCallingPagesOwnOriginAndAddressesThatDoNotParse) {
  // A caller away from the engine's origin (the caller check is the dispatcher's).
  main_->set_current_url("http://127.0.0.1:5173/host");
  // Port 5173 is admitted in the other tests; here it is refused because the caller itself is on
  // that origin.
  Status own = open(open_request("http://127.0.0.1:5173/game"));
  ASSERT_FALSE(own.ok());
  EXPECT_EQ(own.error(), kNotAGame);

  Status word = open(open_request("game"));
  ASSERT_FALSE(word.ok());
  // An address that does not parse answers the parser's own text, not `kNotAGame`.
  EXPECT_EQ(word.error(), Url::parse("game").error());

  // A caller whose address cannot be read only loses the own-origin test.
  main_->fail_url("gone");
  EXPECT_TRUE(open(open_request("http://127.0.0.1:5173/game")).ok());
  // "main" and the one window just admitted; the two refusals left nothing behind.
  EXPECT_EQ(labels().size(), 2u);
}

TEST_F(PlayWindows, SizeIsClampedAndDefaultsTo1280By760) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> width, height;
    double want_width, want_height;
  };
  // Width is kept within 240 to 3840 and height within 240 to 2160, so 100 by 5000 becomes 240 by
  // 2160. Infinite values take the default instead of the nearest limit. Each side is treated
  // alone, so a missing width with height 300 gives 1280 by 300, and fractions are kept.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 1280, 760},
      {100, 5000, 240, 2160},
      {5000, 100, 3840, 240},
      {1000.5, 600, 1000.5, 600},
      {inf, -inf, 1280, 760},
      {std::nullopt, 300, 1280, 300},
  };
  for (const Case& c : cases) {
    fw::LogicalSize size = play_window_size(c.width, c.height);
    EXPECT_EQ(size.width, c.want_width);
    EXPECT_EQ(size.height, c.want_height);
  }
  // The same limits, now seen in the window that a request really builds.
  PlayWindowRequest request = open_request("http://127.0.0.1:5173/");
  request.width = 100;
  request.height = 5000;
  ASSERT_TRUE(open(request).ok());
  const fw::LogicalSize size = app_->fake_window("play-local-5173")->description().inner_size;
  EXPECT_EQ(size.width, 240);
  EXPECT_EQ(size.height, 2160);
}

TEST_F(PlayWindows, SecondRequestReachesTheOpenWindow) {
  ASSERT_TRUE(open(open_request("http://127.0.0.1:5173/")).ok());
  auto window = app_->fake_window("play-local-5173");
  auto view = app_->fake_webview("play-local-5173");
  // Minimised first, so the test can tell that the second request brings the window back.
  window->set_minimized(true);

  // Same label: unminimised and focused, nothing new, title and size kept.
  PlayWindowRequest again = open_request("http://127.0.0.1:5173/other");
  again.title = "Other";
  again.width = 600;
  ASSERT_TRUE(open(again).ok());
  EXPECT_EQ(labels().size(), 2u);
  // One call, from the second request: building the window does not count as focusing it.
  EXPECT_EQ(window->focus_calls(), 1);
  EXPECT_FALSE(*window->is_minimized());
  EXPECT_EQ(*window->title(), "My Game");
  EXPECT_EQ(window->description().inner_size.width, 1280);

  // Reload: at the requested address it reloads, elsewhere it is sent there.
  PlayWindowRequest reload = open_request("http://127.0.0.1:5173");
  reload.reload = true;
  view->set_current_url("http://127.0.0.1:5173/");
  view->clear_scripts();
  ASSERT_TRUE(open(reload).ok());
  EXPECT_EQ(view->scripts(), std::vector<std::string>{"location.reload()"});
  EXPECT_TRUE(view->navigations().empty());
  view->set_current_url("http://127.0.0.1:5173/level/3");
  view->clear_scripts();
  ASSERT_TRUE(open(reload).ok());
  EXPECT_TRUE(view->scripts().empty());
  EXPECT_EQ(view->navigations(), std::vector<std::string>{"http://127.0.0.1:5173/"});
  // When the view cannot tell its address, the reload navigates, which makes this the second
  // navigation.
  view->fail_url("no address");
  ASSERT_TRUE(open(reload).ok());
  EXPECT_EQ(view->navigations().size(), 2u);

  // Failures of the framework come back as their texts.
  window->fail("focus", "cannot focus");
  Status focus = open(open_request("http://127.0.0.1:5173/"));
  ASSERT_FALSE(focus.ok());
  EXPECT_EQ(focus.error(), "cannot focus");
  // With the address readable again, the reload goes by script and so meets the failing eval.
  view->fail_url(std::nullopt);
  view->fail_eval("view gone");
  Status reloaded = open(reload);
  ASSERT_FALSE(reloaded.ok());
  EXPECT_EQ(reloaded.error(), "view gone");
}

TEST_F(PlayWindows, PlayWindowGetsTheGameFeaturesOfWebKit) {
  // The fake's feature lists are not part of the app, so they are cleared before the test and
  // again after it.
  native::testing::fake_reset_game();
  native::testing::fake_set_preference_features({"RequestIdleCallbackEnabled", "OtherEnabled",
                                                 "PreferPageRenderingUpdatesNear60FPSEnabled",
                                                 "WebGPUEnabled"});
  ASSERT_TRUE(open(open_request("http://127.0.0.1:5173/")).ok());
  using Changes = std::vector<std::pair<std::string, bool>>;
  // Changes come in the order the features were listed: idle callbacks and WebGPU on, the
  // preference for 60 FPS off. "OtherEnabled" must not be touched.
  EXPECT_EQ(native::testing::fake_feature_changes(native_of(app_->fake_webview("play-local-5173"))),
            (Changes{{"RequestIdleCallbackEnabled", true},
                     {"PreferPageRenderingUpdatesNear60FPSEnabled", false},
                     {"WebGPUEnabled", true}}));
  native::testing::fake_reset_game();
}

TEST_F(PlayWindows, CloseAndReloadOpenNothingWhenNoWindowIsThere) {
  PlayWindowRequest close = open_request("http://127.0.0.1:5173/");
  close.close = true;
  PlayWindowRequest reload = open_request("http://127.0.0.1:5173/");
  reload.reload = true;
  // Nothing to act on counts as success, so a page may close or reload without knowing whether the
  // window is still there.
  EXPECT_TRUE(open(close).ok());
  EXPECT_TRUE(open(reload).ok());
  EXPECT_EQ(labels(), std::vector<std::string>{"main"});
}

TEST_F(PlayWindows, ClosingTellsTheOpeningPageWithTheAddressItPassed) {
  // A page window opens the game; the address text is passed on as written.
  fw::WindowDescription page;
  page.label = "page-7";
  ASSERT_TRUE(app_->build_window(std::move(page)).ok());
  auto opener = app_->fake_webview("page-7");
  opener->set_current_url("http://127.0.0.1:4312/g");
  // Opened by "page-7" rather than "main", with an address that lacks its final slash.
  ASSERT_TRUE(game_window(app_, opener, open_request("http://127.0.0.1:5173")).ok());
  auto window = app_->fake_window("play-local-5173");
  fw::WindowEvent focused;
  focused.kind = fw::WindowEvent::Kind::Focused;
  window->fire(focused);
  // Another window event, such as gaining focus, sends the opener nothing.
  EXPECT_TRUE(opener->scripts().empty());

  // "main" asks for the close, with another path. The label still finds the window, as the port is
  // the same.
  PlayWindowRequest close = open_request("http://127.0.0.1:5173/ignored");
  close.close = true;
  ASSERT_TRUE(open(close).ok());
  EXPECT_TRUE(window->destroyed());
  // The event carries the text given at opening, still without the slash, and neither the parsed
  // address nor the one in the close request. That lets the opener match it with what it passed.
  EXPECT_EQ(opener->scripts(),
            std::vector<std::string>{"dispatchEvent(new CustomEvent('vtl-game-window', { detail: "
                                     "{\"open\":false,\"url\":\"http://127.0.0.1:5173\"} }))"});
  EXPECT_TRUE(main_->scripts().empty());

  // The opener gone: nothing to tell, nothing breaks.
  ASSERT_TRUE(game_window(app_, opener, open_request("http://127.0.0.1:5174/")).ok());
  // The opener goes first, so the game's close finds no page to tell.
  ASSERT_TRUE(app_->fake_window("page-7")->destroy().ok());
  EXPECT_FALSE(app_->fake_window("play-local-5174")->user_close());
  EXPECT_EQ(labels(), std::vector<std::string>{"main"});
}

TEST_F(PlayWindows, FailuresToCloseOrBuildAnswerTheFrameworksText) {
  app_->fail_build_window("no display");
  Status built = open(open_request("http://127.0.0.1:5173/"));
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "no display");
  // Lifts the failure, since the close check below needs a window that was really built.
  app_->fail_build_window(std::nullopt);

  ASSERT_TRUE(open(open_request("http://127.0.0.1:5173/")).ok());
  app_->fake_window("play-local-5173")->fail("close", "stuck");
  PlayWindowRequest close = open_request("http://127.0.0.1:5173/");
  close.close = true;
  Status closed = open(close);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), "stuck");
}

TEST_F(PlayWindows, PlayWindowKeepsToItsGameAndSendsTheRestToTheBrowser) {
  VTL_RUN_WITHOUT_STANDINS();
  // Addresses meant for the browser are recorded by the stub instead of being opened.
  testing::OpenStub browser;
  ASSERT_TRUE(open(open_request("http://127.0.0.1:5173/")).ok());
  auto view = app_->fake_webview("play-local-5173");
  struct Case {
    const char* url;
    bool main_frame;
    bool allowed;
  };
  // Frames get more freedom than the main frame, since another loopback server may load in one.
  // The engine is refused in both.
  const Case cases[] = {
      {"http://127.0.0.1:5173/level/2", true, true}, {"about:blank", true, true},
      {"http://127.0.0.1:6000/ad", false, true},  // a frame of another loopback server
      {"http://127.0.0.1:4312/", false, false},   // never the engine, not even in a frame
      {"https://example.com/", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view->simulate_navigation(c.url, c.main_frame), c.allowed) << c.url;
  }
  // Of the two refusals just one reaches the browser; the engine's address is dropped without
  // being opened anywhere.
  EXPECT_EQ(browser.settled_runs(), std::vector<std::string>{"[https://example.com/]"});
}

class GamePopups : public PlayWindows {
 protected:
  // What a page passes when it asks for a window of a given size. The size is what makes a request
  // a popup, and each call makes a new opener, so a test can tell one from another.
  static fw::NewWindowFeatures sized() {
    fw::NewWindowFeatures features;
    features.size = fw::LogicalSize{400, 300};
    features.position = fw::LogicalPosition{20, 30};
    features.opener = std::make_shared<fw::OpenerConfig>();
    return features;
  }
};

TEST_F(GamePopups, SizedRequestsForBlankOrPublicPagesGetNumberedPopups) {
  VTL_RUN_WITHOUT_STANDINS();
  testing::OpenStub browser;
  ASSERT_TRUE(open(open_request("http://127.0.0.1:5173/")).ok());
  auto game = app_->fake_webview("play-local-5173");
  // The counter runs on across tests, so labels are worked out from its present value: if it
  // stands at 4, the popups are "popup-4" and "popup-5" and it ends at 6.
  const uint32_t first = POPUP_COUNTER.load();

  // Kept in a variable so that its opener can be compared below.
  fw::NewWindowFeatures features = sized();
  fw::NewWindowResponse blank = game->simulate_new_window("about:blank", features);
  ASSERT_TRUE(blank.window);
  const std::string label = "popup-" + std::to_string(first);
  EXPECT_EQ(blank.window->label(), label);
  const fw::WindowDescription& d = app_->fake_window(label)->description();
  EXPECT_EQ(d.url.value, "about:blank");
  EXPECT_EQ(d.title, "Vortle");
  EXPECT_EQ(d.inner_size.width, 400);
  EXPECT_EQ(d.inner_size.height, 300);
  ASSERT_TRUE(d.position);
  EXPECT_EQ(d.position->y, 30);
  // Compares the pointers: the popup must be built with the very opener configuration it was asked
  // with, not an equal one.
  EXPECT_EQ(d.opener, features.opener);
  EXPECT_TRUE(native::has_close_with_page_mark(native_of(app_->fake_webview(label))));

  fw::NewWindowResponse login =
      game->simulate_new_window("https://auth.example.com/login", sized());
  ASSERT_TRUE(login.window);
  EXPECT_EQ(login.window->label(), "popup-" + std::to_string(first + 1));

  struct Refused {
    const char* url;
    bool sized;
  };
  // Each row lacks one condition of a popup: a size, https or a public host. The last is the
  // engine, which is not even passed to the browser.
  const Refused refused[] = {
      {"https://news.example.com/", false},  // no size: the browser's
      {"about:blank", false},
      {"http://example.com/", true},             // not https
      {"https://127.0.0.1:5173/", true},         // loopback
      {"http://127.0.0.1:4312/settings", true},  // the engine: not even the browser
  };
  for (const Refused& r : refused) {
    EXPECT_FALSE(
        game->simulate_new_window(r.url, r.sized ? sized() : fw::NewWindowFeatures{}).window)
        << r.url;
  }
  // Two popups were made, so refused requests took no number.
  EXPECT_EQ(POPUP_COUNTER.load(), first + 2);
  std::vector<std::string> runs = browser.settled_runs();
  // Each `open` is a process of its own, so the order in which they write their lines is not
  // fixed.
  std::sort(runs.begin(), runs.end());
  // The unsized "about:blank" and the engine's address are missing here: refused, and not opened
  // elsewhere.
  EXPECT_EQ(runs, (std::vector<std::string>{"[http://example.com/]", "[https://127.0.0.1:5173/]",
                                            "[https://news.example.com/]"}));
}

TEST_F(GamePopups, PopupSendsEveryFurtherWindowToTheBrowser) {
  VTL_RUN_WITHOUT_STANDINS();
  testing::OpenStub browser;
  // Calls the handler directly, so a popup exists without a game window behind it.
  fw::NewWindowResponse made = on_game_new_window(app_, {*Url::parse("about:blank"), sized()});
  ASSERT_TRUE(made.window);
  auto popup = app_->fake_webview(made.window->label());
  EXPECT_FALSE(popup->simulate_new_window("https://shop.example.com/", sized()).window);
  // A game would get a popup for this same sized blank request; a popup does not.
  EXPECT_FALSE(popup->simulate_new_window("about:blank", sized()).window);
  EXPECT_FALSE(popup->simulate_new_window("http://127.0.0.1:4312/", sized()).window);
  // Its own navigations follow the public-address rule.
  EXPECT_TRUE(popup->simulate_navigation("https://auth.example.com/cb"));
  // A popup may not go to a loopback address itself, so the address is handed to the browser, as
  // the list below shows.
  EXPECT_FALSE(popup->simulate_navigation("http://127.0.0.1:5173/"));
  EXPECT_EQ(browser.settled_runs(),
            (std::vector<std::string>{"[https://shop.example.com/]", "[http://127.0.0.1:5173/]"}));
}

TEST_F(GamePopups, PopupThatCannotBeBuiltIsDeniedAndOpenedNowhere) {
  VTL_RUN_WITHOUT_STANDINS();
  testing::OpenStub browser;
  const uint32_t first = POPUP_COUNTER.load();
  app_->fail_build_window("no display");
  EXPECT_FALSE(
      on_game_new_window(app_, {*Url::parse("https://auth.example.com/"), sized()}).window);
  app_->fail_build_window(std::nullopt);
  // The number is taken before the window is built, so a failed build leaves a gap instead of a
  // label used twice.
  EXPECT_EQ(POPUP_COUNTER.load(), first + 1);  // its number stays used
  // An admitted popup that fails to build is not passed on to the browser instead.
  EXPECT_TRUE(browser.settled_runs().empty());
}

// The command through the dispatcher: a task whose arguments and caller are checked first.
TEST_F(PlayWindows, CommandDecodesChecksAndAnswersFromATask) {
  // Invokes the command from the given page and serves the main thread until one more reply has
  // come, for up to 500 rounds of 10 ms, about 5 seconds.
  auto call = [this](const std::shared_ptr<FakeWebView>& from, Json args) {
    size_t before = from->replies().size();
    from->invoke("game_window", std::move(args));
    // The task does its window work in one visit of the main thread.
    for (int i = 0; i < 500 && from->replies().size() == before; ++i) {
      app_->run_pending_for(10ms);
    }
    EXPECT_GT(from->replies().size(), before);
    return from->replies().back();
  };
  // `reload` as null and a missing `height` are both accepted; success answers JSON null.
  fw::testing::Reply ok = call(main_, {{"url", "http://127.0.0.1:5173/"},
                                       {"title", "G"},
                                       {"close", false},
                                       {"reload", nullptr},
                                       {"width", 800}});
  EXPECT_EQ(ok.kind, fw::testing::Reply::Kind::Json) << ok.error;
  EXPECT_EQ(ok.json, Json(nullptr));
  EXPECT_EQ(app_->fake_window("play-local-5173")->description().inner_size.width, 800);

  // `close` has no default, unlike `reload` and the sizes, so leaving it out is an error that
  // names the key.
  fw::testing::Reply missing = call(main_, {{"url", "http://127.0.0.1:5173/"}, {"title", "G"}});
  EXPECT_EQ(missing.error,
            "invalid args `close` for command `game_window`: command game_window missing "
            "required key close");

  // Moves the calling page off the engine's origin, which is what the caller check looks at.
  main_->set_current_url("http://127.0.0.1:5000/");
  fw::testing::Reply untrusted =
      call(main_, {{"url", "http://127.0.0.1:5173/"}, {"title", "G"}, {"close", true}});
  EXPECT_EQ(untrusted.error, "Only Vortle's page may use this.");
  // The refused call asked for a close, so the window still being there shows that the check came
  // before the work.
  EXPECT_TRUE(app_->fake_window("play-local-5173"));
}

// With no window to reach, a close or a reload is answered from the command's worker: the
// main thread, busy or not, takes no part but the reply. Nothing here runs its tasks.
TEST_F(PlayWindows, CloseOrReloadOfNoWindowIsAnsweredWithoutTheMainThread) {
  const Json preview = {{"url", "http://127.0.0.1:5173/"}, {"title", "G"}};
  Json close = preview;
  close["close"] = true;
  Json reload = preview;
  // `close` is a required key, so a reload has to send it as false.
  reload.update({{"close", false}, {"reload", true}});
  main_->invoke("game_window", close);
  main_->invoke("game_window", reload);
  ASSERT_TRUE(main_->wait_for_replies(2, 10s));
  // Both replies must be null, so it does not matter which command finished first.
  for (const fw::testing::Reply& reply : main_->replies()) {
    EXPECT_EQ(reply.kind, fw::testing::Reply::Kind::Json) << reply.error;
    EXPECT_EQ(reply.json, Json(nullptr));
  }
  EXPECT_EQ(labels(), std::vector<std::string>{"main"});
}

// The command's body answers from the main thread; with the main thread out of reach it
// runs on the worker instead. Both give the same answers and leave the same windows.
TEST_F(PlayWindows, TheCommandAnswersAlikeFromTheMainThreadAndFromItsWorker) {
  const Json preview = {{"url", "http://127.0.0.1:5173/"}, {"title", "G"}};
  // Lays `more` over the base request; a key in both, such as `url`, takes the new value.
  auto with = [&preview](Json more) {
    Json args = preview;
    args.update(more);
    return args;
  };
  // The order matters: the fifth call opens the window that the sixth reaches and the seventh
  // closes. The four before it must leave "main" alone.
  const std::vector<Json> calls = {
      with({{"close", true}}),                     // no window to close
      with({{"close", false}, {"reload", true}}),  // none to reload either
      with({{"url", "http://[::1"}, {"close", false}}),
      with({{"url", "http://127.0.0.1:4312/other"}, {"close", false}}),
      with({{"close", false}, {"width", 500}}),  // opens
      with({{"close", false}}),                  // reaches the open one
      with({{"close", true}}),                   // closes it
  };
  // Makes all the calls on a new app and writes one line for each: the answer or error, then the
  // labels of the open windows. An opened game reads "null main play-local-5173".
  auto run = [&](bool main_thread_served) {
    // Replaces the app and its "main" view, so the second run starts with no windows or replies
    // from the first.
    SetUp();
    // Stopped before the first call, so that the whole run has to do without the main thread.
    if (!main_thread_served) app_->stop_loop();
    std::vector<std::string> seen;
    for (const Json& args : calls) {
      size_t before = main_->replies().size();
      main_->invoke("game_window", args);
      for (int i = 0; i < 500 && main_->replies().size() == before; ++i) {
        app_->run_pending_for(10ms);
      }
      if (main_->replies().size() == before) {
        // Recorded as a line of its own, so that later lines keep their index and the two runs
        // still compare call by call.
        seen.push_back("no answer");
        continue;
      }
      const fw::testing::Reply reply = main_->replies().back();
      std::string line = reply.kind == fw::testing::Reply::Kind::Error ? "error " + reply.error
                                                                       : reply.json.dump();
      for (const std::string& label : labels()) line += " " + label;
      seen.push_back(line);
    }
    return seen;
  };
  const std::vector<std::string> served = run(true);
  // Checks the beginning alone, because the rest is the parser's text for the unclosed bracket.
  EXPECT_EQ(served[2].rfind("error ", 0), 0u) << served[2];
  EXPECT_EQ(served[3], "error " + std::string(kNotAGame) + " main");
  EXPECT_EQ(served[4], "null main play-local-5173");
  EXPECT_EQ(served[6], "null main");
  // Compares all seven lines, including the ones not checked above, so answers and windows must
  // agree at each step.
  EXPECT_EQ(run(false), served);
}

}  // namespace
}  // namespace vtl::desktop
