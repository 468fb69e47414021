/*
 * Runs shell commands through the access table and the dispatcher on a fake app and checks the
 * replies. A call has its arguments decoded first, then its caller checked, and only then its body
 * run; several tests pin that order by breaking one stage at a time. Other tests check the trust
 * rule for pages on its own, the permission decision built for the same pages, and small command
 * tables passed straight to dispatch_with. The engine address and the zoom are state shared by the
 * whole process, so tests record the address they need and the fixture sets the zoom back to 100.
 */
#include "src/main/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/access_table.h"
#include "src/main/main_window.h"
#include "src/main/routes.h"
#include "tests/own_process.h"
#include "tests/shell_test_support.h"
#include "vtl/fw/testing/fake.h"

namespace vtl::desktop {
namespace {

using namespace std::chrono_literals;
using fw::testing::FakeApp;
using fw::testing::FakeWebView;
using fw::testing::Reply;

// Ends in a slash, so a path such as "next" can be appended directly.
constexpr const char* kEngine = "http://127.0.0.1:4312/";
// The shell's own refusal. The access table refuses with a different text, which lets a test tell
// which of the two stopped a call.
constexpr const char* kUntrusted = "Only Vortle's page may use this.";

// The address stays recorded for the rest of the process, as no test here takes it back. A test
// that needs it absent cannot share a process with those that call this.
void record_engine_url() {
  set_engine_url(Url::parse(kEngine).value());
}

// The shell's access table and dispatcher over the test double.
class DispatchTest : public ::testing::Test {
 protected:
  // The zoom outlives a single test, so it is set to 100 here; later checks for 100 then show that
  // a refused call changed nothing.
  void SetUp() override {
    app_ = testing::commanded_app();
    main_ = view("main", "http://127.0.0.1:4312/home");
    apply_zoom(app_, 100);
  }

  std::shared_ptr<FakeWebView> view(const std::string& label, const std::string& address) {
    return testing::open_view(*app_, label, address);
  }

  static Reply call(const std::shared_ptr<FakeWebView>& from, const std::string& command,
                    Json args = Json::object()) {
    return testing::call_command(from, command, std::move(args));
  }

  std::shared_ptr<FakeApp> app_;
  std::shared_ptr<FakeWebView> main_;
};

TEST_F(DispatchTest, ArgumentErrorsAreTheFrameworksTexts) {
  record_engine_url();
  const std::string zoom = "invalid args `percent` for command `set_zoom`: ";
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // 4294967296 is 2^32, one more than the largest u32, and like -1 it is an invalid value, while
  // text, null and fractions are invalid types. An unknown key such as `theme` is not reported;
  // the error names the missing `appearance` instead.
  const Case cases[] = {
      {"set_zoom", Json::object(), zoom + "command set_zoom missing required key percent"},
      {"set_zoom", {{"percent", nullptr}}, zoom + "invalid type: null, expected u32"},
      {"set_zoom", {{"percent", "130"}}, zoom + "invalid type: string \"130\", expected u32"},
      {"set_zoom",
       {{"percent", 130.5}},
       zoom + "invalid type: floating point `130.5`, expected u32"},
      {"set_zoom", {{"percent", -1}}, zoom + "invalid value: integer `-1`, expected u32"},
      {"set_zoom",
       {{"percent", 4294967296}},
       zoom + "invalid value: integer `4294967296`, expected u32"},
      {"set_badge",
       {{"count", true}},
       "invalid args `count` for command `set_badge`: invalid type: boolean `true`, expected u32"},
      {"set_app_icon",
       {{"icon", 1}},
       "invalid args `icon` for command `set_app_icon`: invalid type: integer `1`, expected a "
       "string"},
      {"set_appearance",
       {{"theme", "dark"}},
       "invalid args `appearance` for command `set_appearance`: command set_appearance missing "
       "required key appearance"},
      {"open_terminal",
       {{"command", Json::array()}},
       "invalid args `command` for command `open_terminal`: invalid type: sequence, expected a "
       "string"},
  };
  for (const Case& c : cases) {
    Reply reply = call(main_, c.command, c.args);
    EXPECT_EQ(reply.kind, Reply::Kind::Error) << c.command << " " << c.args.dump();
    EXPECT_EQ(reply.error, c.error) << c.command << " " << c.args.dump();
  }
  // Decoding failed in every case, so no body ran: the zoom is still the 100 from SetUp and the
  // theme was never touched.
  EXPECT_EQ(zoom_percent(), 100u);
  EXPECT_EQ(app_->theme_changes(), 0);
}

TEST_F(DispatchTest, ARawBodyIsRefusedForCommandsWithArguments) {
  record_engine_url();
  main_->invoke_bytes("set_zoom", {1, 2, 3});
  // Replies add up over the view's life, so the second call below waits for a count of 2.
  ASSERT_TRUE(main_->wait_for_replies(1, 5s));
  EXPECT_EQ(main_->last_reply()->error,
            "invalid args `percent` for command `set_zoom`: command set_zoom expected a value for "
            "key percent but the IPC call used a bytes payload");
  // Commands without arguments decode nothing, so the body does not matter.
  main_->invoke_bytes("request_attention", {1});
  ASSERT_TRUE(main_->wait_for_replies(2, 5s));
  EXPECT_EQ(main_->last_reply()->kind, Reply::Kind::Json);
}

TEST_F(DispatchTest, DecodingComesBeforeTheCallerCheckAndTheCheckBeforeTheBody) {
  record_engine_url();
  // The label would be accepted; only the port differs from the engine's, so the refusals below
  // come from the origin.
  std::shared_ptr<FakeWebView> stranger = view("page-0", "http://127.0.0.1:9999/");
  EXPECT_EQ(call(stranger, "set_zoom", {{"percent", "x"}}).error,
            "invalid args `percent` for command `set_zoom`: invalid type: string \"x\", expected "
            "u32");
  // "green" is a valid string but no known icon. The stranger gets the caller refusal, and only
  // the trusted page below gets far enough for the body to reject the name.
  EXPECT_EQ(call(stranger, "set_app_icon", {{"icon", "green"}}).error, kUntrusted);
  EXPECT_EQ(call(stranger, "set_zoom", {{"percent", 130}}).error, kUntrusted);
  EXPECT_EQ(zoom_percent(), 100u);
  EXPECT_EQ(call(main_, "set_app_icon", {{"icon", "green"}}).error, "Unknown app icon.");
}

TEST_F(DispatchTest, SetZoomAnswersTheStep) {
  record_engine_url();
  Reply reply = call(main_, "set_zoom", {{"percent", 130}});
  ASSERT_EQ(reply.kind, Reply::Kind::Json) << reply.error;
  // 130 is answered with 125, so the page learns the step in effect and not the number it asked
  // for.
  EXPECT_EQ(reply.json, Json(125));
}

TEST_F(DispatchTest, OnlyTheTableNamesAreHandled) {
  // Near misses on both sides of set_zoom, another case and the empty name: names must match
  // exactly.
  for (const char* name : {"set_zoomx", "SET_ZOOM", "set_zoo", ""}) {
    fw::CommandCall call;
    call.name = name;
    call.webview = main_;
    // The dispatcher is called directly, so no access table can stop the name first. False with
    // the responder unanswered leaves the reply to the caller; answering here as well would break
    // that contract.
    EXPECT_FALSE(dispatch_command(call)) << name;
    EXPECT_FALSE(call.responder.answered()) << name;
  }
}

// The caller is the document that calls: a pending, redirected or failed load leaves it
// as it was, and a document another frame put into the view is judged by its own
// address while a load of the engine's origin is under way.
TEST_F(DispatchTest, TheCallerIsTheCommittedDocumentWhateverTheViewLoads) {
  record_engine_url();
  // This text comes from the access table, so a call refused with it was stopped there and not by
  // the shell's caller check.
  const std::string acl = "Command set_zoom not allowed by ACL";
  struct Step {
    const char* what;
    std::function<void(FakeWebView&)> act;
    const char* error;  // nullptr: the call goes through
  };
  // The steps build on each other in one view, so their order matters. The redirected load of the
  // third step is still pending when the fourth begins, which is why that one fails it before
  // putting in the document.
  const Step steps[] = {
      {"a pending load of another origin", [](FakeWebView& v) {
         ASSERT_TRUE(v.begin_load("http://127.0.0.1:5000/elsewhere"));
       }, nullptr},
      {"that load fails", [](FakeWebView& v) { v.fail_load(); }, nullptr},
      {"an engine load redirected away", [](FakeWebView& v) {
         ASSERT_TRUE(v.begin_load(std::string(kEngine) + "next"));
         ASSERT_TRUE(v.redirect_load("http://127.0.0.1:5000/"));
       }, nullptr},
      {"a blob: document put in by a frame", [](FakeWebView& v) {
         v.fail_load();
         ASSERT_TRUE(v.put_document("blob:http://127.0.0.1:5000/4f0e"));
       }, acl.c_str()},
      {"it loads the engine's page", [](FakeWebView& v) {
         ASSERT_TRUE(v.begin_load(std::string(kEngine) + "links"));
       }, acl.c_str()},
      {"the engine's page commits", [](FakeWebView& v) { v.commit_load(); }, nullptr},
      {"an about:blank document put in by a frame", [](FakeWebView& v) {
         ASSERT_TRUE(v.put_document("about:blank"));
       }, acl.c_str()},
  };
  for (const Step& step : steps) {
    step.act(*main_);
    // Asking for 100, the zoom already set, keeps the steps from changing anything besides the
    // page.
    Reply reply = call(main_, "set_zoom", {{"percent", 100}});
    if (step.error) {
      EXPECT_EQ(reply.error, step.error) << step.what;
      // The shell's own rule is asked directly as well, because the access table's refusal would
      // otherwise hide what it decides.
      EXPECT_EQ(require_trusted_page(main_).error(), kUntrusted) << step.what;
    } else {
      EXPECT_EQ(reply.kind, Reply::Kind::Json) << step.what << ": " << reply.error;
      EXPECT_TRUE(require_trusted_page(main_).ok()) << step.what;
    }
  }
}

TEST(TrustedPage, NoEngineAddressLetsTheLabelDecide) {
  // Another test in this process may have recorded an engine address already, and this case needs
  // there to be none.
  if (engine_url()) return testing::rerun_in_fresh_process();
  auto app = FakeApp::create();
  for (const char* label : {"main", "page-2", "popup-0"}) {
    fw::WindowDescription description;
    description.label = label;
    ASSERT_TRUE(app->build_window(std::move(description)).ok());
    // This address could not match an engine origin. It is accepted for main and page-2 because
    // without an engine address only the label counts, and popup-0 fails on its label.
    app->fake_webview(label)->set_current_url("vortle://localhost/index.html?error=x");
  }
  EXPECT_TRUE(require_trusted_page(app->get_webview("main")).ok());
  EXPECT_TRUE(require_trusted_page(app->get_webview("page-2")).ok());
  EXPECT_EQ(require_trusted_page(app->get_webview("popup-0")).error(), kUntrusted);
}

TEST(TrustedPage, LabelAndOriginRules) {
  record_engine_url();
  struct Case {
    const char* label;
    const char* address;
    bool trusted;
  };
  // A page is trusted when its label is "main" or starts with "page-", and its scheme, host and
  // port equal the engine's. Path, query and fragment do not matter. "page-" with nothing after it
  // passes while "page" and "pages-1" do not, and localhost is not taken as equal to 127.0.0.1.
  const Case cases[] = {
      {"main", "http://127.0.0.1:4312/some/path?x=1#y", true},
      {"page-3", "http://127.0.0.1:4312/", true},
      {"page-", "http://127.0.0.1:4312/", true},
      {"main", "http://127.0.0.1:4313/", false},
      {"main", "http://localhost:4312/", false},
      {"main", "https://127.0.0.1:4312/", false},
      {"main", "vortle://localhost/index.html?error=x", false},
      {"main", "not an address", false},
      {"Main", "http://127.0.0.1:4312/", false},
      {"mainx", "http://127.0.0.1:4312/", false},
      {"pages-1", "http://127.0.0.1:4312/", false},
      {"page", "http://127.0.0.1:4312/", false},
      {"game-main", "http://127.0.0.1:4312/", false},
      {"play-local-4312", "http://127.0.0.1:4312/", false},
  };
  auto app = FakeApp::create();
  for (const Case& c : cases) {
    // "main" appears in several cases, so its window is built once and only given a new address
    // after that.
    if (!app->get_window(c.label)) {
      fw::WindowDescription description;
      description.label = c.label;
      ASSERT_TRUE(app->build_window(std::move(description)).ok());
    }
    app->fake_webview(c.label)->set_current_url(c.address);
    Status status = require_trusted_page(app->get_webview(c.label));
    EXPECT_EQ(status.ok(), c.trusted) << c.label << " " << c.address;
    if (!c.trusted) {
      EXPECT_EQ(status.error(), kUntrusted) << c.label << " " << c.address;
    }
  }
}

TEST(TrustedPage, AnUnreadableAddressAnswersTheFrameworksError) {
  record_engine_url();
  auto app = FakeApp::create();
  fw::WindowDescription description;
  description.label = "main";
  ASSERT_TRUE(app->build_window(std::move(description)).ok());
  // When the address cannot be read, that error is passed on unchanged instead of the usual
  // refusal.
  app->fake_webview("main")->fail_url("the web view is gone");
  EXPECT_EQ(require_trusted_page(app->get_webview("main")).error(), "the web view is gone");
}

TEST(DecidePermission, GrantsOnlyKindThreeToTrustedPages) {
  record_engine_url();
  fw::AppSpec spec;
  spec.on_permission = decide_permission;
  auto app = FakeApp::create(std::move(spec));
  for (const char* label : {"main", "popup-0"}) {
    fw::WindowDescription description;
    description.label = label;
    ASSERT_TRUE(app->build_window(std::move(description)).ok());
    // Both views show the engine's page, so the label alone separates the granted one from the
    // other.
    app->fake_webview(label)->set_current_url(kEngine);
  }
  using fw::PermissionDecision;
  EXPECT_EQ(app->permission("main", 3), PermissionDecision::Grant);
  EXPECT_EQ(app->permission("popup-0", 3), PermissionDecision::Prompt);
  // Other kinds are left to the prompt even for a trusted page; they are neither granted nor
  // denied.
  for (int kind : {0, 1, 2, 15}) {
    EXPECT_EQ(app->permission("main", kind), PermissionDecision::Prompt) << kind;
  }
}

// Tables of our own: the task path, and the label rule of game_tell.
TEST(CommandTable, TaskCommandsRunOffTheCallingThread) {
  record_engine_url();
  // Atomic because the bodies run off the test's thread.
  std::atomic<int> bodies = 0;
  std::thread::id decoded_on;
  std::vector<CommandRow> table = {{"echo", CommandRow::Runs::Task, CommandRow::Check::TrustedPage,
                                    [&](const CommandInput& in) -> Result<CommandBody> {
                                      // Decoding is recorded, not the body: a task command already
                                      // leaves the calling thread for this stage. The test reads
                                      // the value only after the first reply has arrived.
                                      decoded_on = std::this_thread::get_id();
                                      Result<Json> message = in.args.any("message");
                                      if (!message.ok()) return std::move(message).take_error();
                                      // The message is captured by value, since the body runs
                                      // after this function has returned and its locals are gone.
                                      return answer_now([&bodies, m = *message] {
                                        ++bodies;
                                        return Result<CommandValue>(CommandValue(m));
                                      });
                                    }}};
  fw::AppSpec spec;
  // The handler refers to the table, which is declared before the app and so outlives it.
  spec.on_command = [&](fw::CommandCall call) { return dispatch_with(table, std::move(call)); };
  // The built access table does not list "echo". Borrowing the entry of set_zoom lets the calls
  // reach the dispatcher.
  spec.context.access.allowed["echo"] = build_command_access_table().allowed.at("set_zoom");
  auto app = FakeApp::create(std::move(spec));
  fw::WindowDescription description;
  description.label = "main";
  ASSERT_TRUE(app->build_window(std::move(description)).ok());
  auto main = app->fake_webview("main");
  main->set_current_url(kEngine);

  main->invoke("echo", {{"message", {{"a", 1}}}});
  ASSERT_TRUE(main->wait_for_replies(1, 5s));
  EXPECT_EQ(main->last_reply()->json, Json({{"a", 1}}));
  EXPECT_NE(decoded_on, std::this_thread::get_id());
  main->invoke("echo", Json::object());
  ASSERT_TRUE(main->wait_for_replies(2, 5s));
  EXPECT_EQ(main->last_reply()->error,
            "invalid args `message` for command `echo`: command echo missing required key "
            "message");
  main->set_current_url("http://127.0.0.1:1/");
  // A null message is present, so it decodes, unlike the missing key above. The call then fails on
  // the caller check, because the page now has another port than the engine.
  main->invoke("echo", {{"message", nullptr}});
  ASSERT_TRUE(main->wait_for_replies(3, 5s));
  EXPECT_EQ(main->last_reply()->error, kUntrusted);
  // Three calls but one body: the decoding error and the refused caller both ended before it.
  EXPECT_EQ(bodies, 1);
}

TEST(CommandTable, GameViewRowsTestTheLabelInstead) {
  record_engine_url();
  std::atomic<int> bodies = 0;
  std::vector<CommandRow> table = {{"tell", CommandRow::Runs::Main, CommandRow::Check::GameView,
                                    [&](const CommandInput&) -> Result<CommandBody> {
                                      return answer_now([&bodies] {
                                        ++bodies;
                                        return Result<CommandValue>(CommandValue(Json(nullptr)));
                                      });
                                    }}};
  fw::AppSpec spec;
  spec.on_command = [&](fw::CommandCall call) { return dispatch_with(table, std::move(call)); };
  // Let every label through, so that only the shell's own check decides.
  for (const char* origin : {"http://localhost:*", "http://127.0.0.1:*"}) {
    spec.context.access.allowed["tell"].push_back(
        {{Glob::compile("*").value()},
         {},
         fw::CallerContext::remote(UrlPattern::compile(origin).value())});
  }
  auto app = FakeApp::create(std::move(spec));
  fw::WindowDescription description;
  description.label = "main";
  ASSERT_TRUE(app->build_window(std::move(description)).ok());
  fw::ChildWebViewDescription game;
  game.label = "game-main";
  ASSERT_TRUE(app->get_window("main")->add_child_webview(std::move(game)).ok());

  auto game_view = app->fake_webview("game-main");
  game_view->set_current_url("http://localhost:8080/");  // no engine origin needed
  game_view->invoke("tell");
  ASSERT_TRUE(game_view->wait_for_replies(1, 5s));
  EXPECT_EQ(game_view->last_reply()->kind, Reply::Kind::Json);

  auto main = app->fake_webview("main");
  // This page would pass the trusted page check, yet it is refused: for a GameView row the view's
  // label decides in place of that rule.
  main->set_current_url(kEngine);
  main->invoke("tell");
  ASSERT_TRUE(main->wait_for_replies(1, 5s));
  EXPECT_EQ(main->last_reply()->error, "Only a game's view tells its page.");
  EXPECT_EQ(bodies, 1);
}

// What a main command's body throws goes on to the framework's caller, which answers it as
// it answers any handler that throws; a task command's is the task's own.
TEST(CommandTable, AMainBodyThatThrowsReachesTheFramework) {
  record_engine_url();
  std::vector<CommandRow> table = {{"boom", CommandRow::Runs::Main, CommandRow::Check::TrustedPage,
                                    [](const CommandInput&) -> Result<CommandBody> {
                                      return answer_now([]() -> Result<CommandValue> {
                                        throw std::runtime_error("zoom table gone");
                                      });
                                    }}};
  fw::AppSpec spec;
  auto app = FakeApp::create(std::move(spec));
  fw::WindowDescription description;
  description.label = "main";
  ASSERT_TRUE(app->build_window(std::move(description)).ok());
  auto main = app->fake_webview("main");
  main->set_current_url(kEngine);

  // The call is built by hand and passed straight to dispatch_with, so the test itself stands
  // where the framework's caller would and can catch the exception. The caller's address has to be
  // filled in too, as no invoke does it.
  fw::CommandCall call;
  call.name = "boom";
  call.webview = main;
  call.caller_url = kEngine;
  try {
    (void)dispatch_with(table, std::move(call));
    // Reached only when dispatch_with returns normally, which would mean the exception was
    // swallowed on the way.
    ADD_FAILURE() << "the body's exception did not come back";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "zoom table gone");
  }
}

}  // namespace
}  // namespace vtl::desktop
