// A fake application with the shell's access table, dispatcher and game window events,
// a main window on the engine's page, and clean game state around each test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "config/access_table.h"
#include "src/game_view/game_view.h"
#include "src/main/dispatch.h"
#include "src/main/main_window.h"
#include "src/main/routes.h"
#include "vtl/fw/testing/fake.h"
#include "vtl/native/testing/game_fake.h"
#include "vtl/native/testing/webkit_tweaks_fake.h"

namespace vtl::desktop::testing {

using namespace std::chrono_literals;
using fw::testing::FakeApp;
using fw::testing::FakeWebView;
using fw::testing::FakeWindow;
using fw::testing::Reply;

inline constexpr const char* kEngine = "http://127.0.0.1:4312/";
inline constexpr const char* kGame = "http://127.0.0.1:5173/game.html";

// The handle is made from a raw base pointer and holds no reference, so the caller must keep the
// shared pointer while using it.
inline fw::NativeWebView native_of(const std::shared_ptr<FakeWebView>& view) {
  return fw::NativeWebView{static_cast<fw::WebView*>(view.get())};
}

class GameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Game state and the native fakes outlive a single test, so they are reset before the
    // application is built.
    reset_game_state_for_testing();
    native::testing::fake_reset_game();
    native::testing::fake_reset_webkit_tweaks();
    set_engine_url(Url::parse(kEngine).value());
    fw::AppSpec spec;
    spec.context.access = build_command_access_table();
    spec.on_command = dispatch_command;
    spec.on_window_event = track_game_window_events;
    app_ = FakeApp::create(std::move(spec));
    main_ = page("main");
    apply_zoom(app_, 100);
    // Tests compare the full script list, so anything run during setup is cleared.
    main_->clear_scripts();
  }
  void TearDown() override {
    // Zoom is put back because a test may leave it changed, as the one that sets 125 does.
    apply_zoom(app_, 100);
    reset_game_state_for_testing();
  }

  std::shared_ptr<FakeWebView> page(const std::string& label) {
    fw::WindowDescription description;
    description.label = label;
    EXPECT_TRUE(app_->build_window(std::move(description)).ok());
    std::shared_ptr<FakeWebView> webview = app_->fake_webview(label);
    // Access depends on the page's current address as well as its label, so the page must stand on
    // the engine's origin.
    webview->set_current_url(std::string(kEngine) + "home");
    return webview;
  }

  static Reply call(const std::shared_ptr<FakeWebView>& from, const std::string& command,
                    Json args = Json::object()) {
    // The count is taken before invoking, so a reply that arrives at once still counts as the new
    // one. The last reply is returned, so calls from one view must not overlap.
    size_t before = from->replies().size();
    from->invoke(command, std::move(args));
    EXPECT_TRUE(from->wait_for_replies(before + 1, 5s)) << command;
    return from->replies().back();
  }

  static Json placement(const std::string& url, uint32_t reload = 0, bool visible = true,
                        double x = 10, double y = 20, double width = 300, double height = 200) {
    return {{"url", url},       {"reload", reload},  {"x", x}, {"y", y}, {"width", width},
            {"height", height}, {"visible", visible}};
  }

  // game_place from `from`, expected to answer null.
  void place(const std::shared_ptr<FakeWebView>& from, const Json& args) {
    Reply reply = call(from, "game_place", args);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(reply.kind, Reply::Kind::Json) << reply.error;
    EXPECT_TRUE(reply.json.is_null());
  }

  // Game views are labelled by their window, such as game-main, and the result is null when that
  // window has none.
  std::shared_ptr<FakeWebView> game(const std::string& window = "main") const {
    return app_->fake_webview("game-" + window);
  }

  std::shared_ptr<FakeApp> app_;
  std::shared_ptr<FakeWebView> main_;
};

}  // namespace vtl::desktop::testing
