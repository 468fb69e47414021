/*
 * Checks how the main window gets its frame, address, look and error page. The plain tests feed
 * tables to pure helpers, while the `MainWindow` fixture runs `open_main_window` on a `FakeApp`
 * and then plays the user, the window manager or a page load. Settings and the saved frame are
 * files in a temporary `VTL_HOME`. `ENGINE_START_RUNNING`, `engine_url()` and the pending frame
 * outlive a window, so tests that open a second one must destroy the first and raise the flag
 * again if they mean to see it cleared.
 */
#include "src/main/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "tests/core_test_support.h"
#include "vtl/fw/testing/fake.h"

namespace vtl::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fw::testing::FakeApp;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;

// Position and size are physical pixels and are not multiplied by the scale; limits stated in
// logical pixels have to be scaled before they are compared with them.
MonitorArea area(double scale, int32_t x, int32_t y, uint32_t width, uint32_t height) {
  return MonitorArea{scale, x, y, width, height};
}

// Each limit is tested on both sides. The minimum size is 720 by 480 times the scale, so scale 2
// needs 1440 by 960. The top edge may lie 24 times the scale above the work area: on `plain`,
// which starts at 25, y = 1 passes and y = 0 fails; on `retina`, which starts at 50, y = 2 passes
// and y = 1 fails.
TEST(SavedFrame, ChecksEveryRuleAgainstOneMonitor) {
  struct Case {
    const char* name;
    WindowFrame frame;
    MonitorArea monitor;
    bool fits;
  };
  const MonitorArea retina = area(2, 0, 50, 2880, 1750);
  const MonitorArea plain = area(1, 0, 25, 1280, 775);
  // Overlaps are counted against the work area. On `plain` it ends at x = 1280, so x = 1160 leaves
  // 120 pixels and passes; on the left, -680 + 800 leaves 120 as well. Its bottom is 25 + 775 =
  // 800, so y = 720 leaves the 80 pixels needed and y = 721 leaves 79.
  const Case cases[] = {
      {"width 1439 at scale 2", {100, 100, 1439, 960}, retina, false},
      {"width 1440 at scale 2", {100, 100, 1440, 960}, retina, true},
      {"height below 480", {0, 25, 800, 479}, plain, false},
      {"top edge 24 above", {0, 1, 800, 600}, plain, true},
      {"top edge 25 above", {0, 0, 800, 600}, plain, false},
      {"top edge 48 above at scale 2", {0, 2, 1440, 960}, retina, true},
      {"top edge 49 above at scale 2", {0, 1, 1440, 960}, retina, false},
      {"bottom edge rule", {0, 25 + 775 - 48 + 1, 800, 600}, plain, false},
      {"horizontal overlap 120", {1280 - 120, 100, 800, 600}, plain, true},
      {"horizontal overlap 119", {1280 - 119, 100, 800, 600}, plain, false},
      {"left of the monitor, overlap 120", {-680, 100, 800, 600}, plain, true},
      {"vertical overlap 80", {0, 800 - 80, 800, 600}, plain, true},
      {"vertical overlap 79", {0, 800 - 79, 800, 600}, plain, false},
      {"far away", {100000, 100000, 800, 600}, plain, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_fits_monitor(c.frame, c.monitor), c.fits) << c.name;
  }
}

TEST(SavedFrame, AcceptedOnAnyMonitorNeverWithoutOne) {
  // The second monitor lies left of the first, with x from -2880 to 0 at scale 2. A frame at -2000
  // touches only that one, so its 1440 minimum applies and 1439 is refused, while the 800 by 600
  // frame passes on the scale 1 monitor. One fitting monitor is enough, and an empty list accepts
  // nothing.
  const std::vector<MonitorArea> both = {area(1, 0, 0, 1280, 800), area(2, -2880, 0, 2880, 1800)};
  EXPECT_TRUE(accept_saved_frame({-2000, 100, 1440, 960}, both));
  EXPECT_FALSE(accept_saved_frame({-2000, 100, 1439, 960}, both));
  EXPECT_TRUE(accept_saved_frame({100, 100, 800, 600}, both));
  EXPECT_FALSE(accept_saved_frame({100, 100, 800, 600}, {}));
}

// The scale is raised to at least 0.5 and each side to at least 1, so later arithmetic never meets
// a zero size. The position passes through untouched, negative values included.
TEST(SavedFrame, MonitorAreaRaisesScaleAndSize) {
  fw::Monitor monitor;
  monitor.scale_factor = 0.25;
  monitor.work_area_position = {-10, 20};
  monitor.work_area_size = {0, 0};
  MonitorArea a = monitor_area(monitor);
  EXPECT_EQ(a.scale, 0.5);
  EXPECT_EQ(a.x, -10);
  EXPECT_EQ(a.y, 20);
  EXPECT_EQ(a.width, 1u);
  EXPECT_EQ(a.height, 1u);
}

TEST(SavedFrame, ParsesOnlyWellFormedMembers) {
  // The version must be the integer 2, x and y must fit int32, and width and height must fit
  // uint32; 5.0 and 2.0 are refused because they are not written as integers. A missing or
  // non-boolean `maximized` reads as false and does not reject the frame. Height 0 parses, since
  // the size limits belong to `frame_fits_monitor`.
  const std::pair<std::string, std::optional<WindowFrame>> cases[] = {
      {R"({"height":820,"maximized":false,"version":2,"width":1280,"x":320,"y":140})",
       WindowFrame{320, 140, 1280, 820, false}},
      {R"({"version":2,"x":-2147483648,"y":2147483647,"width":4294967295,"height":0,
           "maximized":true})",
       WindowFrame{INT32_MIN, INT32_MAX, 4294967295u, 0, true}},
      {R"({"version":2,"x":1,"y":2,"width":800,"height":600})", WindowFrame{1, 2, 800, 600, false}},
      {R"({"version":2,"x":1,"y":2,"width":800,"height":600,"maximized":"true"})",
       WindowFrame{1, 2, 800, 600, false}},
      {R"({"version":2,"x":5.0,"y":2,"width":800,"height":600})", std::nullopt},
      {R"({"version":1,"x":1,"y":2,"width":800,"height":600})", std::nullopt},
      {R"({"version":2.0,"x":1,"y":2,"width":800,"height":600})", std::nullopt},
      {R"({"version":2,"x":1,"y":2,"width":-800,"height":600})", std::nullopt},
      {R"({"version":2,"x":2147483648,"y":2,"width":800,"height":600})", std::nullopt},
      {R"({"version":2,"x":1,"y":2,"width":4294967296,"height":600})", std::nullopt},
      {R"({"version":2,"x":1,"width":800,"height":600})", std::nullopt},
      {R"({"version":2,"x":"1","y":2,"width":800,"height":600})", std::nullopt},
      {R"([2,1,2,800,600])", std::nullopt},
      {"{not json", std::nullopt},
      // Nested past the reader's limit, like any text that is no JSON.
      {R"({"version":2,"x":1,"y":2,"width":800,"height":600,"z":)" + std::string(600, '[') +
           std::string(600, ']') + "}",
       std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_saved_frame(text), expected) << text;
}

TEST(DefaultFrame, CentredOnThePrimaryMonitor) {
  struct Case {
    MonitorArea monitor;
    WindowFrame expected;
  };
  // The expected sizes follow from 1280 by 820 times the scale, capped at 90% of the work area's
  // width and 88% of its height, raised to the 720 by 480 minimum, and finally cut to the work
  // area. Second row: 1280 * 0.9 = 1152 and 775 * 0.88 = 682, then x = (1280 - 1152) / 2 = 64 and
  // y = 25 + 93 / 2 = 71, rounded down. Third row: the minimum wins over the percentages, but the
  // 600 by 400 monitor limits it.
  const Case cases[] = {
      {area(2, 0, 50, 2880, 1750), {160, 155, 2560, 1540, false}},
      {area(1, 0, 25, 1280, 775), {64, 71, 1152, 682, false}},
      {area(1, 10, 20, 600, 400), {10, 20, 600, 400, false}},
      {area(2, 0, 0, 1000, 1900), {0, 130, 1000, 1640, false}},
      {area(1, -5120, 0, 5120, 2880), {-3200, 1030, 1280, 820, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_frame(c.monitor), c.expected) << c.monitor.width << "x" << c.monitor.height;
  }
  // With no monitor there is nothing to centre on, so a fixed position and the unscaled size are
  // used.
  EXPECT_EQ(default_frame(std::nullopt), (WindowFrame{80, 60, 1280, 820, false}));
}

TEST(InterfaceStyle, DarkOnlyForASuccessfulDarkAnswer) {
  // A missing exit code stands for a process that gave none; it counts as a failure even when the
  // text says Dark. Surrounding space and letter case in the text do not matter.
  auto output = [](std::optional<int> code, std::string out) {
    return Result<process::Output>(process::Output{code, std::move(out), ""});
  };
  EXPECT_TRUE(interface_style_is_dark(output(0, "Dark\n")));
  EXPECT_TRUE(interface_style_is_dark(output(0, "  dARK ")));
  EXPECT_FALSE(interface_style_is_dark(output(1, "Dark\n")));
  EXPECT_FALSE(interface_style_is_dark(output(std::nullopt, "Dark\n")));
  EXPECT_FALSE(interface_style_is_dark(output(0, "Light")));
  EXPECT_FALSE(interface_style_is_dark(Result<process::Output>(Error{"No such file"})));
}

// The stop pair appears only when the failure's flag is set, and it is left out rather than sent
// as 0. Spaces become plus signs and a slash becomes %2F, as in form encoding.
TEST(ErrorPageUrl, FormEncodedInOrder) {
  auto offered = error_page_url({"Another engine / here", true}, false);
  EXPECT_EQ(offered.kind, fw::WebViewUrl::Kind::App);
  EXPECT_EQ(offered.value, "index.html?error=Another+engine+%2F+here&lang=en&stop=1");
  auto plain = error_page_url({"x", false}, true);
  EXPECT_EQ(plain.value, "index.html?error=x&lang=zh");
}

TEST(ErrorPageUrl, DetailIsCutOnACharacterBoundaryAndMarked) {
  const size_t limit = kErrorDetailLimit;
  const std::string euro = "\u20ac";  // three bytes
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The limit counts bytes of the original text, and the ellipsis comes on top of it. In the third
  // case the euro sign would occupy bytes limit - 1 to limit + 1, so it is dropped whole and limit
  // - 1 letters remain. In the fourth it ends exactly at the limit and stays, and only the b is
  // cut.
  const Case cases[] = {
      {"at the limit", std::string(limit, 'a'), std::string(limit, 'a')},
      {"one byte past", std::string(limit + 1, 'a'), std::string(limit, 'a') + "\u2026"},
      {"a character across the cut", std::string(limit - 1, 'a') + euro,
       std::string(limit - 1, 'a') + "\u2026"},
      {"a character ending at the cut", std::string(limit - 3, 'a') + euro + "b",
       std::string(limit - 3, 'a') + euro + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(bounded_error_detail(c.text), c.want) << c.name;

  // The tool's whole error output, 50 MB of it, reaches the page as a few kilobytes.
  std::string huge(50u << 20, 'x');
  auto url = error_page_url({huge, false}, false);
  EXPECT_EQ(url.value, "index.html?error=" + std::string(limit, 'x') + "%E2%80%A6&lang=en");
}

TEST(LoginRoute, ThenIsFoundByDecodedNameAndAppended) {
  // Names are compared after percent-decoding, so `th%65n` counts even without a value, and empty
  // pairs are skipped. A value of `then` or a longer name such as `thenx` does not count.
  EXPECT_TRUE(query_has_then("a=1&then=%2Fx"));
  EXPECT_TRUE(query_has_then("&&th%65n"));
  EXPECT_FALSE(query_has_then("thenx=1&a=then"));
  EXPECT_FALSE(query_has_then(""));

  auto url = Url::parse("http://127.0.0.1:4000/login").value();
  append_query_pair(url, "then", "/settings");
  EXPECT_EQ(url.href(), "http://127.0.0.1:4000/login?then=%2Fsettings");
  // Appending never replaces: a second call leaves two `then` pairs. A caller that wants only one
  // has to ask `query_has_then` first.
  append_query_pair(url, "then", "/a b");
  EXPECT_EQ(url.href(), "http://127.0.0.1:4000/login?then=%2Fsettings&then=%2Fa+b");
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("VTL_HOME", dir.path().string());
    env.unset("VTL_DESKTOP_SMOKE");
    write_file(dir / "ui.json", R"({"values":{"vtl.language":"en","vtl.appearance":"light"}})");
    app->set_monitors(primary, {primary});
    // Raised as if an engine start were under way, so that a test finding it false afterwards
    // knows `open_main_window` lowered it.
    ENGINE_START_RUNNING = true;
  }
  void TearDown() override {
    ENGINE_START_RUNNING = false;
    env.set("VTL_HOME", "");
    env.set("HOME", "");
    flush_window_frame();  // no frame of this test is left pending
  }

  // A `Url` stands for a started engine and opens its page; an `EngineFailure` opens the error
  // page instead.
  void open(std::variant<Url, EngineFailure> result) {
    open_main_window(EngineStartOutcome{app, std::move(result)});
  }
  static Url url(const char* text) { return Url::parse(text).value(); }

  ScopedEnv env;
  TempDir dir;
  std::shared_ptr<FakeApp> app = FakeApp::create();
  // Same work area as the second row of the default frame table, which is why a window without a
  // usable saved frame is expected at 64, 71 with 1152 by 682.
  fw::Monitor primary{"primary", {0, 25}, {1280, 775}, 1.0};
};

TEST_F(MainWindow, OpensHiddenOnTheEngineThenShowsAtTheDefaultFrame) {
  open(url("http://127.0.0.1:4000/"));
  auto window = app->fake_window("main");
  ASSERT_TRUE(window);
  const auto& d = window->description();
  EXPECT_EQ(d.url.kind, fw::WebViewUrl::Kind::External);
  EXPECT_EQ(d.url.value, "http://127.0.0.1:4000/");
  EXPECT_EQ(d.title, "Vortle");
  EXPECT_FALSE(d.visible);
  ASSERT_TRUE(d.min_inner_size);
  EXPECT_EQ(d.min_inner_size->width, 720);
  EXPECT_EQ(d.min_inner_size->height, 480);
  EXPECT_EQ(d.theme, fw::Theme::Light);
  ASSERT_TRUE(d.background_color);
  EXPECT_EQ(d.background_color->r, 242);
  EXPECT_EQ(window->outer_position().value(), (fw::PhysicalPosition{64, 71}));
  EXPECT_EQ(window->inner_size().value(), (fw::PhysicalSize{1152, 682}));
  EXPECT_TRUE(window->is_visible().value());
  auto calls = window->calls();
  // Gives the index of the first such call, or the length of the list if there was none. A missing
  // `set_position` or `set_size` therefore cannot sort before `show`, and the comparison fails.
  auto at = [&](const std::string& name) {
    return std::find(calls.begin(), calls.end(), name) - calls.begin();
  };
  EXPECT_LT(at("set_position"), at("show"));
  EXPECT_LT(at("set_size"), at("show"));
  EXPECT_EQ(engine_url(), url("http://127.0.0.1:4000/"));
  EXPECT_FALSE(ENGINE_START_RUNNING);
}

TEST_F(MainWindow, FailureOpensTheErrorPageAndLeavesTheEngineAddress) {
  open(url("http://127.0.0.1:4001/"));
  // An existing main window would only be brought to front, and the failure would never reach an
  // error page.
  ASSERT_TRUE(app->get_window("main")->destroy().ok());
  write_file(dir / "ui.json", R"({"values":{"vtl.language":"zh-CN","vtl.appearance":"dark"}})");
  ENGINE_START_RUNNING = true;
  open(EngineFailure{"The engine refused.", true});
  auto window = app->fake_window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->description().url.kind, fw::WebViewUrl::Kind::App);
  EXPECT_EQ(window->description().url.value, "index.html?error=The+engine+refused.&lang=zh&stop=1");
  EXPECT_EQ(window->description().theme, fw::Theme::Dark);
  EXPECT_EQ(window->description().background_color->g, 20);
  // The address of the earlier successful start survives the failure; only a `Url` outcome may
  // change it.
  EXPECT_EQ(engine_url(), url("http://127.0.0.1:4001/"));
  EXPECT_FALSE(ENGINE_START_RUNNING);
}

TEST_F(MainWindow, AnExistingMainIsOnlyBroughtToFront) {
  open(url("http://127.0.0.1:4002/"));
  auto window = app->fake_window("main");
  // Hidden first, so that the visibility check below proves the second open showed it again.
  ASSERT_TRUE(window->hide().ok());
  ENGINE_START_RUNNING = true;
  open(url("http://127.0.0.1:4999/"));
  EXPECT_EQ(app->fake_window("main"), window);
  EXPECT_TRUE(window->is_visible().value());
  EXPECT_GT(window->focus_calls(), 0);
  // The new address is ignored along with the new window, but the running flag is still lowered;
  // otherwise it would stay raised after this start has ended.
  EXPECT_EQ(engine_url(), url("http://127.0.0.1:4002/"));
  EXPECT_FALSE(ENGINE_START_RUNNING);
}

TEST_F(MainWindow, SavedFrameIsRestoredUnlessOffScreenOrInSmokeMode) {
  write_file(dir / "desktop-window.json",
             R"({"height":700,"maximized":true,"version":2,"width":1000,"x":30,"y":40})");
  open(url("http://127.0.0.1:4003/"));
  auto window = app->fake_window("main");
  EXPECT_EQ(window->outer_position().value(), (fw::PhysicalPosition{30, 40}));
  EXPECT_EQ(window->inner_size().value(), (fw::PhysicalSize{1000, 700}));
  EXPECT_TRUE(window->is_maximized().value());

  ASSERT_TRUE(window->destroy().ok());
  env.set("VTL_DESKTOP_SMOKE", "1");
  // The saved file is still usable here; smoke mode alone makes the window take the default frame.
  open(url("http://127.0.0.1:4003/"));
  EXPECT_EQ(app->fake_window("main")->outer_position().value(), (fw::PhysicalPosition{64, 71}));

  ASSERT_TRUE(app->fake_window("main")->destroy().ok());
  env.unset("VTL_DESKTOP_SMOKE");
  // Without monitors no saved frame can be accepted, so the fixed 80, 60 frame applies instead of
  // the one at 30, 40.
  app->set_monitors(std::nullopt, {});
  open(url("http://127.0.0.1:4003/"));
  EXPECT_EQ(app->fake_window("main")->outer_position().value(), (fw::PhysicalPosition{80, 60}));
  EXPECT_EQ(app->fake_window("main")->inner_size().value(), (fw::PhysicalSize{1280, 820}));
}

TEST_F(MainWindow, AppearanceValuesAreExact) {
  // The value is matched with its case: the capital D makes it unknown, and the window gets no
  // theme at all rather than the dark one.
  write_file(dir / "ui.json", R"({"values":{"vtl.appearance":"Dark"}})");
  open(url("http://127.0.0.1:4004/"));
  EXPECT_EQ(app->fake_window("main")->description().theme, std::nullopt);
}

TEST_F(MainWindow, BuildFailureIsReportedAndClearsTheFlag) {
  app->fail_build_window("no display");
  ::testing::internal::CaptureStderr();
  open(url("http://127.0.0.1:4005/"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Could not open the window: no display\n");
  EXPECT_FALSE(app->get_window("main"));
  EXPECT_FALSE(ENGINE_START_RUNNING);
  // The engine did start, so its address is kept even though no window could be built for it.
  EXPECT_EQ(engine_url(), url("http://127.0.0.1:4005/"));
}

TEST_F(MainWindow, CloseHidesAndSavesAtOnce) {
  open(url("http://127.0.0.1:4006/"));
  auto window = app->fake_window("main");
  window->user_move({200, 100});
  EXPECT_TRUE(window->user_close());  // prevented
  EXPECT_FALSE(window->destroyed());
  EXPECT_FALSE(window->is_visible().value());
  // Read without a flush, so closing itself must have written the file. The position is the one
  // the user moved to, while the size is still the default 1152 by 682.
  EXPECT_EQ(testing::read_file(dir / "desktop-window.json"),
            window_frame_text({200, 100, 1152, 682, false}));
}

// The window manager minimises, restores, maximises and unmaximises the window on its
// own, its state ahead of its geometry, and the shell quits and starts in between: the
// normal frame stays what the user left.
TEST_F(MainWindow, WindowManagerStatesKeepTheNormalFrame) {
  const fw::PhysicalPosition work_area{0, 25};
  const fw::PhysicalSize work_size{1280, 775};
  auto saved = [&] { return testing::read_file(dir / "desktop-window.json"); };
  auto restart = [&] {
    // A moved or resized frame can still be pending; flushing writes it before the window goes, so
    // the next open reads the current state.
    flush_window_frame();  // as at exit
    ASSERT_TRUE(app->get_window("main")->destroy().ok());
    ENGINE_START_RUNNING = true;
    open(url("http://127.0.0.1:4011/"));
  };
  open(url("http://127.0.0.1:4011/"));
  auto window = app->fake_window("main");
  window->user_move({200, 100});
  const WindowFrame normal{200, 100, 1152, 682, false};
  window->user_minimize();
  window->user_restore();
  window->user_maximize(work_area, work_size);
  // The file must now pair the normal frame with the maximised mark. Storing the work area's 0, 25
  // and 1280 by 775 instead would leave nothing to unmaximise to.
  restart();
  EXPECT_EQ(saved(), window_frame_text({200, 100, 1152, 682, true}));
  // Opened maximised: the window manager shows it so.
  window = app->fake_window("main");
  EXPECT_TRUE(window->is_maximized().value());
  // The window was created maximised, so this report brings the work area's geometry without any
  // change of state. It must not be taken for the normal frame.
  window->user_maximize(work_area, work_size);
  restart();
  EXPECT_EQ(saved(), window_frame_text({200, 100, 1152, 682, true}));
  window = app->fake_window("main");
  window->user_maximize(work_area, work_size);
  window->user_unmaximize();
  EXPECT_EQ(window->outer_position().value(), (fw::PhysicalPosition{200, 100}));
  restart();
  EXPECT_EQ(saved(), window_frame_text(normal));
  // A restart with no user action in between must write back what it read; any offset added on
  // opening would show up here as drift.
  restart();
  EXPECT_EQ(saved(), window_frame_text(normal));
  EXPECT_EQ(app->fake_window("main")->outer_position().value(), (fw::PhysicalPosition{200, 100}));
}

TEST_F(MainWindow, PageLoadsMarkTheShellAndMainReadiness) {
  open(url("http://127.0.0.1:4007/"));
  auto webview = app->fake_webview("main");
  ASSERT_TRUE(webview);
  // A finished load does two things: it marks main as ready and runs one script that tells the
  // page it is inside the desktop shell.
  webview->simulate_page_load(fw::PageLoadEvent::Phase::Finished, "http://127.0.0.1:4007/");
  EXPECT_TRUE(main_ready());
  ASSERT_EQ(webview->scripts().size(), 1u);
  EXPECT_EQ(webview->scripts()[0],
            "document.documentElement.dataset.shell = 'desktop'; dispatchEvent(new "
            "Event('vtl-shell'));");
  // Readiness belongs to the page shown now, so a new load takes it back until it finishes, and
  // destroying the window takes it back for good.
  webview->simulate_page_load(fw::PageLoadEvent::Phase::Started, "http://127.0.0.1:4007/x");
  EXPECT_FALSE(main_ready());
  webview->simulate_page_load(fw::PageLoadEvent::Phase::Finished, "http://127.0.0.1:4007/x");
  ASSERT_TRUE(app->get_window("main")->destroy().ok());
  EXPECT_FALSE(main_ready());
}

// Nothing answers at the engine's address: the main window becomes the error page with
// the load's error, as a failed start opens it, and its retry starts the engine anew.
TEST_F(MainWindow, EngineAddressThatNothingAnswersOpensTheErrorPage) {
  open(url("http://127.0.0.1:4009/"));
  auto old = app->fake_window("main");
  auto webview = app->fake_webview("main");
  EXPECT_TRUE(
      webview->simulate_load_failure("http://127.0.0.1:4009/", "Could not connect: refused"));
  EXPECT_EQ(app->get_window("main"), old);  // replaced once the report has returned
  // Runs the queued replacement. The old window has to survive until its own failure callback has
  // returned, so the swap is posted and not done inside it.
  app->run_pending();
  EXPECT_TRUE(old->destroyed());
  auto window = app->fake_window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->description().url.kind, fw::WebViewUrl::Kind::App);
  EXPECT_EQ(window->description().url.value,
            "index.html?error=Could+not+connect%3A+refused&lang=en");
  EXPECT_TRUE(window->is_visible().value());
  EXPECT_FALSE(ENGINE_START_RUNNING);
  EXPECT_EQ(engine_url(), url("http://127.0.0.1:4009/"));

  // The error page's retry is the engine start's own.
  testing::CapturedEngineStarts starts;
  EXPECT_FALSE(app->fake_webview("main")->simulate_navigation("retry://", true));
  EXPECT_EQ(starts.bodies.size(), 1u);
  EXPECT_TRUE(ENGINE_START_RUNNING);
}

TEST_F(MainWindow, OtherLoadFailuresLeaveTheWindow) {
  struct Case {
    const char* name;
    const char* label;
    const char* failing;
    bool start_running;
  };
  const Case cases[] = {
      {"another origin", "main", "http://127.0.0.1:4999/", false},
      {"a page window", "page-0", "http://127.0.0.1:4010/", false},
      {"while an engine start runs", "main", "http://127.0.0.1:4010/", true},
  };
  for (const auto& c : cases) {
    open(url("http://127.0.0.1:4010/"));
    // `open` creates only main, so the page window of this case has to be built here.
    if (std::string(c.label) != "main") {
      ASSERT_TRUE(app->build_window(build_shell_window(app, c.label,
                                                       fw::WebViewUrl::external(
                                                           "http://127.0.0.1:4010/x"),
                                                       url("http://127.0.0.1:4010/")))
                      .ok());
    }
    auto main = app->fake_window("main");
    // Set after `open`, which has just lowered the flag; set earlier, the third case would not be
    // running an engine start when the failure arrives.
    ENGINE_START_RUNNING = c.start_running;
    on_shell_page_load(app->fake_webview(c.label),
                       {fw::PageLoadEvent::Phase::Failed, c.failing, "refused"});
    app->run_pending();
    EXPECT_EQ(app->fake_window("main"), main) << c.name;
    EXPECT_FALSE(main->destroyed()) << c.name;
    EXPECT_EQ(ENGINE_START_RUNNING, c.start_running) << c.name;
    // Clears the windows and raises the flag again, so the next case's `open` builds a new main
    // instead of focusing this one.
    for (auto& w : app->windows()) ASSERT_TRUE(w->destroy().ok());
    ENGINE_START_RUNNING = true;
  }
}

// Only a load that opens the engine's UI in "main" turns it into the error page: its
// first (also when its server redirects it) and a reload of the page it shows. A link
// of a shown page that fails leaves the page and the window as they were.
TEST_F(MainWindow, OnlyALoadThatOpensTheEngineUiShowsTheErrorPage) {
  using fw::testing::FakeWebView;
  const std::string engine = "http://127.0.0.1:4011/";
  // Commits a document and reports its load as finished, so the page counts as shown. Merely
  // beginning a load does not do that.
  auto shown = [](FakeWebView& v, const std::string& at) {
    ASSERT_TRUE(v.put_document(at));
    v.simulate_page_load(fw::PageLoadEvent::Phase::Finished, at);
  };
  struct Case {
    const char* name;
    std::function<void(FakeWebView&)> load;  // leaves the load that fails pending
    bool error_page;
  };
  const Case cases[] = {
      {"the first load", [&](FakeWebView& v) { v.begin_load(engine); }, true},
      {"the first load, redirected",
       [&](FakeWebView& v) {
         // The redirect changes the pending address before anything is shown, yet this is still
         // the first load, so its failure opens the error page.
         v.begin_load(engine);
         v.redirect_load(engine + "login");
       },
       true},
      {"a link of the page",
       [&](FakeWebView& v) {
         shown(v, engine);
         v.begin_load(engine + "reset");
       },
       false},
      {"a link of a later page",
       [&](FakeWebView& v) {
         // The failing load has the engine's own address, but the page shown is `links`. The
         // address alone must not decide: this is a link, not a reload.
         shown(v, engine);
         shown(v, engine + "links");
         v.begin_load(engine);
       },
       false},
      {"a reload of the page",
       [&](FakeWebView& v) {
         shown(v, engine);
         v.begin_load(engine);
       },
       true},
      {"a reload of a later page",
       [&](FakeWebView& v) {
         // The shown address ends in `#top` and the pending one does not. They still count as the
         // same page, so the fragment plays no part in recognising a reload.
         shown(v, engine);
         shown(v, engine + "settings?tab=1#top");
         v.begin_load(engine + "settings?tab=1");
       },
       true},
  };
  for (const auto& c : cases) {
    // A fresh application each time: the one the error page replaced "main" in has ended
    // with its last window (the double has no shell run-event handler to refuse that).
    app = FakeApp::create();
    app->set_monitors(primary, {primary});
    open(url(engine.c_str()));
    auto old = app->fake_window("main");
    auto webview = app->fake_webview("main");
    c.load(*webview);
    // Guards the table itself: with no load pending, `fail_load` would have nothing to fail and
    // the case would prove nothing.
    ASSERT_TRUE(webview->pending_url()) << c.name;
    std::string before = webview->url().value();
    webview->fail_load("Connection reset by peer");
    app->run_pending();
    auto main = app->fake_window("main");
    ASSERT_TRUE(main) << c.name;
    EXPECT_EQ(old->destroyed(), c.error_page) << c.name;
    EXPECT_EQ(main->description().url.kind,
              c.error_page ? fw::WebViewUrl::Kind::App : fw::WebViewUrl::Kind::External)
        << c.name;
    if (c.error_page) {
      EXPECT_EQ(main->description().url.value, "index.html?error=Connection+reset+by+peer&lang=en")
          << c.name;
    } else {
      EXPECT_EQ(main, old) << c.name;
      // The failed link must not leave its own address behind; the view still reports the page it
      // showed before.
      EXPECT_EQ(webview->url().value(), before) << c.name;
    }
    EXPECT_FALSE(ENGINE_START_RUNNING) << c.name;
  }
}

TEST_F(MainWindow, SmokeModePrintsTheAddressAndExits) {
  env.set("VTL_DESKTOP_SMOKE", "1");
  env.set("VTL_DESKTOP_SMOKE_HOLD", "0");
  open(url("http://127.0.0.1:4008/"));
  ::testing::internal::CaptureStdout();
  app->fake_webview("main")->simulate_page_load(fw::PageLoadEvent::Phase::Finished,
                                                "http://127.0.0.1:4008/");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "loaded http://127.0.0.1:4008/\n");
  // Waited for rather than read at once, so the test does not depend on the exit being requested
  // within the page load call.
  EXPECT_TRUE(wait_until([&] { return !app->exit_requests().empty(); }));
  EXPECT_EQ(app->exit_requests(), std::vector<int>{0});
}

TEST(ShellWindow, DescriptionSharedByShellWindows) {
  auto app = FakeApp::create();
  // No engine address is passed, yet the description must still be complete, down to its
  // navigation, new window, download and page load handlers.
  auto d = build_shell_window(app, "page-3", fw::WebViewUrl::external("http://127.0.0.1:1/x"),
                              std::nullopt);
  EXPECT_EQ(d.label, "page-3");
  EXPECT_EQ(d.inner_size.width, 800);
  EXPECT_EQ(d.inner_size.height, 600);
  EXPECT_EQ(d.title_bar_style, fw::TitleBarStyle::Overlay);
  EXPECT_TRUE(d.hidden_title);
  ASSERT_TRUE(d.traffic_light_position);
  EXPECT_EQ(d.traffic_light_position->x, 13);
  EXPECT_EQ(d.traffic_light_position->y, 19);
  ASSERT_EQ(d.main_frame_init_scripts.size(), 1u);
  // The script may run before the document has a root element. It then registers itself for the
  // next `readystatechange`, once per attempt, and tries again until the class can be set.
  EXPECT_EQ(d.main_frame_init_scripts[0],
            "(function mark() { if (document.documentElement) "
            "document.documentElement.classList.add('desktop-macos'); else "
            "document.addEventListener('readystatechange', mark, { once: true }); })();");
  EXPECT_TRUE(d.handlers.on_navigation && d.handlers.on_new_window && d.handlers.on_download &&
              d.handlers.on_page_load);
}

}  // namespace
}  // namespace vtl::desktop
