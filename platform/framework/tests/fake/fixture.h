// A fake application with a small access table and a main window, shared by the tests
// of the test double.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "vtl/fw/testing/fake.h"

namespace vtl::fw::testing {

inline CommandAccessTable test_access_table(const std::vector<std::string>& commands) {
  CommandGrant local{
      {Glob::compile("main").value(), Glob::compile("page-*").value()}, {}, CallerContext::local()};
  CommandGrant remote = local;
  remote.context = CallerContext::remote(UrlPattern::compile("http://127.0.0.1:*").value());
  CommandAccessTable table;
  for (const auto& c : commands) table.allowed[c] = {local, remote};
  return table;
}

inline WindowDescription window_description(std::string label,
                                            WebViewUrl url = WebViewUrl::app("index.html")) {
  WindowDescription d;
  d.label = std::move(label);
  d.url = std::move(url);
  // Reads d.label because the parameter was moved from two lines up.
  d.title = "Title of " + d.label;
  return d;
}

class FakeAppTest : public ::testing::Test {
 protected:
  // Handlers that the AppSpec forwards to, so each test can set what it needs.
  struct Hooks {
    // Guards the three fields below, which both the callbacks of the spec and the accessors of the
    // fixture touch.
    std::mutex mu;
    CommandHandler on_command;
    std::vector<std::string> ready_views;
    std::vector<std::string> window_events;  // "<label>:<kind>"
  };

  FakeAppTest() {
    AppSpec spec;
    spec.context.config.identifier = "dev.test.app";
    spec.context.access = test_access_table(
        {"echo", "plugin:window|close", "plugin:window|minimize", "plugin:window|toggle_maximize",
         "plugin:window|internal_toggle_maximize", "plugin:window|is_maximized",
         "plugin:window|start_dragging"});
    // The callbacks hold the hooks by shared pointer rather than through the fixture, so the hooks
    // live as long as the app's callbacks do.
    spec.on_command = [h = hooks_](CommandCall call) {
      CommandHandler handler;
      {
        // Only the copy is made under the lock. The handler runs after it is released, so it may
        // cause window events or set another handler, both of which take the same mutex.
        std::lock_guard lock(h->mu);
        handler = h->on_command;
      }
      // Without a handler the command counts as not handled.
      return handler ? handler(std::move(call)) : false;
    };
    // Two plugins, so that tests can see the order of the calls: a new view "main" adds
    // "first:main" and then "second:main".
    for (const char* name : {"first", "second"}) {
      spec.plugins.push_back(Plugin{name, "", [h = hooks_, name](const WebViewPtr& v) {
                                      std::lock_guard lock(h->mu);
                                      h->ready_views.push_back(std::string(name) + ":" +
                                                               v->label());
                                    }});
    }
    spec.on_window_event = [h = hooks_](const WindowPtr& w, const WindowEvent& e) {
      std::lock_guard lock(h->mu);
      h->window_events.push_back(w->label() + ":" + std::to_string(static_cast<int>(e.kind)));
    };
    app_ = FakeApp::create(std::move(spec));
  }

  std::shared_ptr<FakeWindow> open(const std::string& label,
                                   WebViewUrl url = WebViewUrl::app("index.html")) {
    Result<WindowPtr> w = app_->build_window(window_description(label, std::move(url)));
    // A failed build is recorded but does not end the test, so callers that need the window check
    // the returned pointer.
    EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error());
    return app_->fake_window(label);
  }

  void set_command_handler(CommandHandler handler) {
    std::lock_guard lock(hooks_->mu);
    hooks_->on_command = std::move(handler);
  }

  std::vector<std::string> ready_views() {
    std::lock_guard lock(hooks_->mu);
    return hooks_->ready_views;
  }

  std::vector<std::string> window_events() {
    std::lock_guard lock(hooks_->mu);
    return hooks_->window_events;
  }

  // Gives the same text as on_window_event writes after the colon, so that tests can build the
  // entries they expect.
  static std::string kind(WindowEvent::Kind k) { return std::to_string(static_cast<int>(k)); }

  // Declared with its initializer so that it exists when the constructor body copies it into the
  // callbacks, and before app_ so that the app is released first.
  std::shared_ptr<Hooks> hooks_ = std::make_shared<Hooks>();
  std::shared_ptr<FakeApp> app_;
};

}  // namespace vtl::fw::testing
