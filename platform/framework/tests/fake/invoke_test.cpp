/*
 * Sends commands through a fake web view as a page would and checks the replies it records. A call
 * has to pass an access check before the application's handler sees it, while window commands are
 * answered by the framework without that handler. A reply may be given later or from another
 * thread, but it lands only in the document that made the call. The tests share one fixture and
 * put in their own handler where the default echo does not serve.
 */
#include <functional>
#include <optional>
#include <thread>

#include "fixture.h"
#include "vtl/native/native.h"

namespace vtl::fw::testing {
namespace {

using namespace std::chrono_literals;

// Opens main at a fixed address and installs a handler that answers echo with its own arguments
// and logs each such call in calls_. A later set_command_handler() in a test takes its place.
class InvokeTest : public FakeAppTest {
 protected:
  InvokeTest() {
    main_ = open("main", WebViewUrl::external("http://127.0.0.1:5173/app"));
    view_ = app_->fake_webview("main");
    set_command_handler([this](CommandCall call) {
      // As from the real bridge: the arguments arrive unread, as JSON text.
      EXPECT_EQ(call.args_text.has_value(), !call.bytes.has_value());
      EXPECT_EQ(call.args, Json::object());
      call.read_args();
      if (call.name != "echo") return false;
      // Logs the view's label, the arguments and, for a bytes call, the body's length:
      // main:{"n":1} or main:{}:bytes3.
      calls_.push_back(call.webview->label() + ":" + call.args.dump() +
                       (call.bytes ? ":bytes" + std::to_string(call.bytes->size()) : ""));
      call.responder.resolve(call.args);
      return true;
    });
  }
  std::shared_ptr<FakeWindow> main_;
  std::shared_ptr<FakeWebView> view_;
  std::vector<std::string> calls_;
};

TEST_F(InvokeTest, AccessCheckComesBeforeTheHandler) {
  struct Case {
    std::string view_label, address;
    bool allowed;
  };
  open("play-1", WebViewUrl::external("http://127.0.0.1:5173/app"));
  open("page-1", WebViewUrl::app("index.html"));
  const Case cases[] = {
      {"main", "http://127.0.0.1:5173/app", true},
      {"page-1", "vortle://localhost/index.html", true},
      {"main", "https://127.0.0.1:5173/app", false},
      {"main", "http://localhost:5173/app", false},
      {"main", "not a url", false},
      {"play-1", "http://127.0.0.1:5173/app", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view_label + " " + c.address);
    calls_.clear();
    auto view = app_->fake_webview(c.view_label);
    view->set_current_url(c.address);
    view->invoke("echo", Json{{"n", 1}});
    ASSERT_TRUE(view->last_reply());
    if (c.allowed) {
      EXPECT_EQ(view->last_reply()->kind, Reply::Kind::Json);
      EXPECT_EQ(view->last_reply()->json, (Json{{"n", 1}}));
      EXPECT_EQ(calls_, std::vector<std::string>{c.view_label + ":{\"n\":1}"});
    } else {
      EXPECT_EQ(view->last_reply()->kind, Reply::Kind::Error);
      EXPECT_EQ(view->last_reply()->error, "Command echo not allowed by ACL");
      EXPECT_TRUE(calls_.empty());
    }
  }
}

TEST_F(InvokeTest, UnhandledCommandsAreNotFound) {
  // Granted, but the handler does not know it.
  AppSpec spec;
  // A name in the table gets as far as the handler, whose false becomes not found; a name outside
  // it would get the ACL error.
  spec.context.access = test_access_table({"mystery"});
  spec.on_command = [](CommandCall) { return false; };
  auto app = FakeApp::create(std::move(spec));
  ASSERT_TRUE(app->build_window(window_description("main")).ok());
  app->fake_webview("main")->invoke("mystery");
  EXPECT_EQ(app->fake_webview("main")->last_reply()->error, "Command mystery not found");
}

// As the real bridge reads the arguments' text: nested past the reader's limit they
// arrive as none, with the reader's error.
TEST_F(InvokeTest, ArgumentsPastTheNestingLimitArriveAsNone) {
  // Depth counts the outer object, so the loop adds depth - 1 arrays around the 0: depth 3 gives
  // {"v":[[0]]}.
  auto with_depth = [](size_t depth) {
    Json v = 0;
    for (size_t i = 1; i < depth; ++i) v = Json::array({std::move(v)});
    return Json{{"v", std::move(v)}};
  };
  set_command_handler([](CommandCall call) {
    call.read_args();
    call.responder.resolve(Json{{"args", call.args}, {"error", call.args_error.value_or("")}});
    return true;
  });
  view_->invoke("echo", with_depth(json::kMaxDepth));
  EXPECT_EQ(view_->last_reply()->json,
            (Json{{"args", with_depth(json::kMaxDepth)}, {"error", ""}}));
  view_->invoke("echo", with_depth(json::kMaxDepth + 1));
  EXPECT_EQ(view_->last_reply()->json,
            (Json{{"args", Json::object()}, {"error", "nesting deeper than 512 levels"}}));
}

TEST_F(InvokeTest, BytesCallsCarryTheirBody) {
  view_->invoke_bytes("echo", {1, 2, 3});
  EXPECT_EQ(calls_, std::vector<std::string>{"main:{}:bytes3"});
}

TEST_F(InvokeTest, RepliesFromOtherThreadsAndDroppedCallsAreRecorded) {
  std::vector<std::thread> workers;
  set_command_handler([&](CommandCall call) {
    call.read_args();
    // Returning true without keeping a responder lets the last one go with the call, which
    // produces the dropped error. That happens before the second call is sent, so it is replies[0]
    // however the worker thread runs.
    if (call.args.value("drop", false)) return true;  // the call goes away unanswered
    workers.emplace_back([r = call.responder] { r.resolve_bytes({9}); });
    return true;
  });
  view_->invoke("echo", Json{{"drop", true}});
  view_->invoke("echo");
  // Waits for both replies, since the second comes from a worker thread; the joins then end the
  // threads before their vector goes away.
  EXPECT_TRUE(view_->wait_for_replies(2, 10s));
  for (auto& w : workers) w.join();
  auto replies = view_->replies();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].error, "Command was dropped without an answer");
  EXPECT_EQ(replies[1].kind, Reply::Kind::Bytes);
  EXPECT_EQ(replies[1].bytes, std::vector<uint8_t>{9});
}

// As on the platform, a document lasts until a main-frame load commits; what was meant
// for it, an answer to its call or a script, reaches no document that took its place.
TEST_F(InvokeTest, AnswersAndScriptsReachOnlyTheirDocument) {
  std::optional<Responder> held;
  set_command_handler([&](CommandCall call) {
    // Keeping the responder lets the answer come after the case's step has run.
    held = call.responder;
    return true;
  });
  struct Case {
    const char* name;
    std::function<void(FakeWebView&)> step;
    bool same;
  };
  const std::string engine = "http://127.0.0.1:5173/";
  const Case cases[] = {
      {"nothing", [](FakeWebView&) {}, true},
      {"its address changes", [&](FakeWebView& v) { v.set_current_url(engine + "pushed"); }, true},
      {"it finishes loading",
       [&](FakeWebView& v) { v.simulate_page_load(PageLoadEvent::Phase::Finished, engine); }, true},
      {"a load is pending", [&](FakeWebView& v) { v.begin_load(engine + "pending"); }, true},
      {"a load commits",
       [&](FakeWebView& v) {
         v.begin_load(engine + "next");
         v.commit_load();
       },
       false},
      {"it navigates", [&](FakeWebView& v) { (void)v.navigate(engine + "went"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_->set_current_url(engine);
    // Drops the load that the pending case leaves behind, so each case starts from a settled
    // document.
    view_->fail_load();
    view_->clear_scripts();
    // Replies pile up over the cases, so they are counted from here; scripts were cleared above.
    size_t replies = view_->replies().size();
    DocumentId document = view_->document().value();
    view_->invoke("echo");
    c.step(*view_);
    held->resolve(nullptr);
    held.reset();
    Status sent = view_->eval_in(document, "script");
    EXPECT_EQ(sent.ok(), c.same);
    EXPECT_EQ(view_->replies().size(), replies + (c.same ? 1 : 0));
    EXPECT_EQ(view_->scripts().size(), c.same ? 1u : 0u);
    EXPECT_EQ(view_->missed_scripts().size(), c.same ? 0u : 1u);
  }
}

TEST_F(InvokeTest, WindowCommandsAreTheFrameworksOwn) {
  bool handler_called = false;
  // This handler would accept any command and leave a mark, so the flag staying false shows that
  // none of the window commands before the check reached it.
  set_command_handler([&](CommandCall) { return handler_called = true; });
  auto ask_maximized = [&] {
    view_->invoke("plugin:window|is_maximized");
    return view_->last_reply()->json;
  };
  EXPECT_EQ(ask_maximized(), Json(false));
  view_->invoke("plugin:window|toggle_maximize");
  EXPECT_EQ(view_->last_reply()->json, Json(nullptr));
  EXPECT_EQ(ask_maximized(), Json(true));
  view_->invoke("plugin:window|internal_toggle_maximize");
  EXPECT_EQ(ask_maximized(), Json(false));
  view_->invoke("plugin:window|minimize");
  EXPECT_TRUE(main_->is_minimized().value());
  view_->invoke("plugin:window|start_dragging");
  EXPECT_EQ(main_->calls().back(), "start_dragging");
  EXPECT_FALSE(handler_called);

  main_->fail("minimize", "cannot minimize");
  view_->invoke("plugin:window|minimize");
  EXPECT_EQ(view_->last_reply()->error, "cannot minimize");

  // The close is answered even though it destroys the window the call came from.
  view_->invoke("plugin:window|close");
  EXPECT_TRUE(main_->destroyed());
  EXPECT_EQ(view_->last_reply()->json, Json(nullptr));
}

TEST_F(InvokeTest, NativeReloadFromOriginIsAHardReload) {
  ASSERT_TRUE(view_
                  ->with_native([](NativeWebView native) {
                    EXPECT_TRUE(native::reload_from_origin(native).ok());
                  })
                  .ok());
  EXPECT_EQ(view_->hard_reload_count(), 1);
  EXPECT_FALSE(native::reload_from_origin(NativeWebView{}).ok());

  // From another thread the task waits for the main thread.
  std::thread worker([&] {
    EXPECT_TRUE(
        view_->with_native([](NativeWebView n) { (void)native::reload_from_origin(n); }).ok());
  });
  worker.join();
  // with_native() returned ok on the worker with the count still 1, so the task was queued, not
  // run or waited for; run_pending() on this thread then runs that one task.
  EXPECT_EQ(view_->hard_reload_count(), 1);
  EXPECT_EQ(app_->run_pending(), 1u);
  EXPECT_EQ(view_->hard_reload_count(), 2);

  view_->fail_with_native("view gone");
  EXPECT_EQ(view_->with_native([](NativeWebView) {}).error(), "view gone");
}

}  // namespace
}  // namespace vtl::fw::testing
