// Helpers of the tests that drive the shell on the test double: an application whose
// commands pass the shell's access table and dispatcher, windows on given addresses,
// awaited command replies, and the route state set back around a test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "config/access_table.h"
#include "src/main/dispatch.h"
#include "src/main/engine.h"
#include "src/main/main_window.h"
#include "src/main/routes.h"
#include "vtl/fw/testing/fake.h"
#include "vtl/json.h"

namespace vtl::desktop::testing {

// An application whose commands go through the access table to the dispatcher.
inline std::shared_ptr<fw::testing::FakeApp> commanded_app() {
  fw::AppSpec spec;
  spec.context.access = build_command_access_table();
  spec.on_command = dispatch_command;
  return fw::testing::FakeApp::create(std::move(spec));
}

// Builds the window `label` and puts its view at `address`.
inline std::shared_ptr<fw::testing::FakeWebView> open_view(fw::testing::FakeApp& app,
                                                           const std::string& label,
                                                           const std::string& address) {
  fw::WindowDescription description;
  description.label = label;
  EXPECT_TRUE(app.build_window(std::move(description)).ok());
  std::shared_ptr<fw::testing::FakeWebView> webview = app.fake_webview(label);
  webview->set_current_url(address);
  return webview;
}

// Invokes `command` from the view and answers its reply, waiting at most `limit`.
inline fw::testing::Reply call_command(const std::shared_ptr<fw::testing::FakeWebView>& from,
                                       const std::string& command, Json args = Json::object(),
                                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  size_t before = from->replies().size();
  from->invoke(command, std::move(args));
  EXPECT_TRUE(from->wait_for_replies(before + 1, limit)) << command;
  return from->replies().back();
}

// Engine starts counted instead of run, no route pending and the main page not ready;
// the same again when it goes, so no test leaves a route to the next.
class RouteState {
 public:
  RouteState() {
    set_engine_thread_starter_for_testing([this](std::function<void()>) { ++engine_starts; });
    reset();
  }
  RouteState(const RouteState&) = delete;
  RouteState& operator=(const RouteState&) = delete;
  ~RouteState() {
    set_engine_thread_starter_for_testing(nullptr);
    reset();
  }

  int engine_starts = 0;

 private:
  static void reset() {
    ENGINE_START_RUNNING = false;
    (void)take_pending_route();
    set_main_ready(false);
  }
};

}  // namespace vtl::desktop::testing
