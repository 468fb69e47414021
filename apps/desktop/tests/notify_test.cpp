/*
 * Tests how the desktop app posts macOS notifications, answers for their permission and reacts
 * when one is clicked. The posting and permission functions take the bundle as an argument and
 * return tasks, which are spawned on the global runtime and read back through futures. A
 * process-wide fake center decides the answers and records the requests, so fixtures that post
 * install a fresh one and reset the shared counter. Later fixtures go through the command
 * dispatcher, or keep requests waiting until their answers are released or dropped. Click tests
 * use a fake app whose main-thread work waits for run_pending, which separates what happens at
 * once from what is posted.
 */
#include "src/mac_notify/notify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/mac_install/bundle.h"
#include "src/main/engine.h"
#include "src/main/main_window.h"
#include "src/main/routes.h"
#include "tests/core_test_support.h"
#include "tests/shell_test_support.h"
#include "vtl/fw/testing/fake.h"
#include "vtl/native/testing/notify_fake.h"
#include "vtl/tasks.h"

namespace vtl::desktop {
namespace {

using namespace std::chrono_literals;
using fw::testing::FakeApp;
using fw::testing::FakeWebView;
using fw::testing::Reply;
using native::NotificationError;
using native::NotificationResponse;
using native::testing::fake_authorization_requests;
using native::testing::fake_notification_requests;
using native::testing::fake_settings_requests;
using native::testing::FakeNotificationCenter;
using native::testing::set_fake_notification_center;

// Passed in explicitly so that the posting path runs, although get_bundle_identifier finds no
// bundle for the test program.
const std::optional<std::string> kBundle = "test.vortle.desktop";
const std::optional<std::string> kNoBundle = std::nullopt;

// Runs `task` on the runtime, as a command's task runs; its value arrives in the future.
template <class T>
tasks::Task<void> deliver(tasks::Task<T> task, std::shared_ptr<std::promise<T>> out) {
  // If the value is never set, releasing the last reference to the promise makes the future's get
  // throw broken_promise rather than wait forever.
  T value = co_await task;
  out->set_value(std::move(value));
}
template <class T>
std::future<T> start(tasks::Task<T> task) {
  // The coroutine outlives this call and keeps its own reference to the promise, so the promise
  // has to be shared and not a local of start.
  auto out = std::make_shared<std::promise<T>>();
  std::future<T> value = out->get_future();
  tasks::Runtime::global().spawn(deliver(std::move(task), out));
  return value;
}
template <class T>
T finish(tasks::Task<T> task) {
  // Blocks the calling thread with no time limit. Use start for a task whose answer the test
  // itself has to release later.
  return start(std::move(task)).get();
}

// Keeps the order of posting and any repeats, so a tag that is posted twice shows up twice.
std::vector<std::string> identifiers() {
  std::vector<std::string> out;
  for (const auto& request : fake_notification_requests()) out.push_back(request.identifier);
  return out;
}

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter is shared by the whole process. Starting from 1 makes the first untagged
    // notification "vtl-1" whichever tests ran before.
    NOTIFICATION_COUNTER = 1;
    // Installing a center also starts its records afresh, which the request counts below rely on.
    set_fake_notification_center({});
  }
  void TearDown() override { set_fake_notification_center({}); }
};

TEST_F(NotifyTest, UntaggedNotificationsAreNumberedTaggedOnesKeepTheirTag) {
  // An empty tag draws a number from the counter; any other tag becomes the identifier as it is
  // and draws none. From 1, the four posts give "vtl-1", "build-done", "vtl-2" and "build-done"
  // again.
  for (const char* tag : {"", "build-done", "", "build-done"}) {
    EXPECT_TRUE(finish(notify_run_for(kBundle, {"Title", "Body", "/", tag})).ok()) << tag;
  }
  EXPECT_EQ(identifiers(),
            (std::vector<std::string>{"vtl-1", "build-done", "vtl-2", "build-done"}));
  // The counter holds the next number to hand out: two were drawn, 1 and 2, so it stands at 3.
  EXPECT_EQ(NOTIFICATION_COUNTER.load(), 3u);
}

TEST_F(NotifyTest, TitleAndBodyPassAsTheyAreAndOnlyAppRoutesAreAttached) {
  // The flag says whether the route should travel with the notification. One leading slash makes
  // an app route; "//evil.example/x" also begins with a slash, but a browser reads it as an
  // address on another host.
  const std::pair<const char*, bool> cases[] = {
      {"/", true},
      {"/settings/about?check=1", true},
      {"", false},
      {"settings", false},
      {"//evil.example/x", false},
      {"http://127.0.0.1:4312/settings", false},
  };
  for (auto [route, attached] : cases) {
    // A new center for each case keeps requests[0] the request of this case.
    set_fake_notification_center({});
    // Delivery has to succeed for the refused routes too: a bad route is left out, and the
    // notification is still posted.
    ASSERT_TRUE(finish(notify_run_for(kBundle, {"", "  two\nlines ", route, "t"})).ok()) << route;
    auto requests = fake_notification_requests();
    ASSERT_EQ(requests.size(), 1u) << route;
    EXPECT_EQ(requests[0].title, "");
    EXPECT_EQ(requests[0].body, "  two\nlines ");
    EXPECT_EQ(requests[0].route, attached ? std::optional<std::string>(route) : std::nullopt)
        << route;
    // Checks the rule itself next to its effect, so that the two cannot drift apart.
    EXPECT_EQ(is_app_route(route), attached) << route;
  }
}

TEST_F(NotifyTest, DeliveryOutcomes) {
  struct Case {
    const char* name;
    FakeNotificationCenter center;
    std::optional<std::string> error;  // none: delivered
  };
  // A platform error passes on its own text. The fallback text covers the three cases that have
  // none: an error without text, no service, and an answer that never comes. The last must still
  // end the task, because finish would otherwise block.
  const Case cases[] = {
      {"delivered", {}, std::nullopt},
      {"platform error",
       {.delivery_error = NotificationError{"The server is busy."}},
       "The server is busy."},
      {"error without text",
       {.delivery_error = NotificationError{std::nullopt}},
       "Could not deliver notification."},
      {"no notification service", {.available = false}, "Could not deliver notification."},
      {"answer dropped", {.drop_answers = true}, "Could not deliver notification."},
  };
  for (const Case& c : cases) {
    set_fake_notification_center(c.center);
    Status status = finish(notify_run_for(kBundle, {"T", "B", "/", "tag"}));
    if (c.error) {
      ASSERT_FALSE(status.ok()) << c.name;
      EXPECT_EQ(status.error(), *c.error) << c.name;
    } else {
      EXPECT_TRUE(status.ok()) << c.name << ": " << status.error();
    }
  }
}

TEST_F(NotifyTest, OutsideABundleNothingIsAskedAndTheCounterStays) {
  // The empty tag matters: it would draw a number if the bundle were checked after the identifier
  // is made, and the counter check at the end would then see 2.
  Status status = finish(notify_run_for(kNoBundle, {"T", "B", "/", ""}));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "macOS notifications require a bundled app.");
  EXPECT_EQ(finish(notification_permission_for(kNoBundle, false)), "unsupported");
  EXPECT_EQ(finish(notification_permission_for(kNoBundle, true)), "unsupported");
  EXPECT_TRUE(fake_notification_requests().empty());
  EXPECT_EQ(fake_authorization_requests() + fake_settings_requests(), 0);
  EXPECT_EQ(NOTIFICATION_COUNTER.load(), 1u);
}

TEST_F(NotifyTest, PermissionFromTheSettingsAndFromAPrompt) {
  struct Case {
    const char* name;
    FakeNotificationCenter center;
    bool prompt;
    const char* answer;
    int settings_requests;
  };
  // Without a prompt the status decides: 0 is "default", 1 "denied", 2 to 4 "granted", and an
  // unknown or missing one "denied". A granted prompt answers by itself with no settings request.
  // A refused or unanswered prompt reads the settings next, so a refusal with status 0 still
  // answers "default".
  const Case cases[] = {
      {"not determined", {.authorization_status = 0}, false, "default", 1},
      {"denied", {.authorization_status = 1}, false, "denied", 1},
      {"authorized", {.authorization_status = 2}, false, "granted", 1},
      {"provisional", {.authorization_status = 3}, false, "granted", 1},
      {"ephemeral", {.authorization_status = 4}, false, "granted", 1},
      {"unknown status", {.authorization_status = 7}, false, "denied", 1},
      {"no settings", {.authorization_status = std::nullopt}, false, "denied", 1},
      {"no notification service", {.available = false}, false, "denied", 0},
      {"settings dropped", {.drop_answers = true}, false, "denied", 1},
      {"prompt granted", {.grant = true, .authorization_status = 0}, true, "granted", 0},
      {"prompt refused", {.grant = false, .authorization_status = 1}, true, "denied", 1},
      {"prompt refused, not asked", {.grant = false}, true, "default", 1},
      {"prompt dropped", {.drop_answers = true, .grant = true}, true, "denied", 1},
      {"prompt without service", {.available = false, .grant = true}, true, "denied", 0},
  };
  for (const Case& c : cases) {
    set_fake_notification_center(c.center);
    EXPECT_EQ(finish(notification_permission_for(kBundle, c.prompt)), c.answer) << c.name;
    // A prompt asks for authorization once, whatever the outcome; with no service nothing is
    // asked, though the answer is still "denied".
    EXPECT_EQ(fake_authorization_requests(), c.prompt && c.center.available ? 1 : 0) << c.name;
    EXPECT_EQ(fake_settings_requests(), c.settings_requests) << c.name;
  }
}

// The two commands through the access table and the dispatcher.
class NotifyCommandTest : public NotifyTest {
 protected:
  void SetUp() override {
    // This override replaces the base version, so the reset of the center and the counter has to
    // be called by hand.
    NotifyTest::SetUp();
    // The caller check measures pages against this address. main_ is on the same origin, port
    // 4312, and passes.
    set_engine_url(Url::parse("http://127.0.0.1:4312/").value());
    app_ = testing::commanded_app();
    main_ = view("main", "http://127.0.0.1:4312/home");
  }

  std::shared_ptr<FakeWebView> view(const std::string& label, const std::string& address) {
    return testing::open_view(*app_, label, address);
  }

  static Reply call(const std::shared_ptr<FakeWebView>& from, const std::string& command,
                    Json args) {
    return testing::call_command(from, command, std::move(args), 10s);
  }

  std::shared_ptr<FakeApp> app_;
  std::shared_ptr<FakeWebView> main_;
};

TEST_F(NotifyCommandTest, ArgumentsCallerAndBundleAreCheckedInThatOrder) {
  // The test program does not run from a bundle.
  ASSERT_FALSE(get_bundle_identifier().has_value());
  // Same host as the engine but another port, which makes it another origin.
  auto foreign = view("page-1", "http://127.0.0.1:9999/");
  const Json full = {{"title", "T"}, {"body", "B"}, {"route", "/"}, {"tag", ""}};
  struct Case {
    const char* name;
    std::shared_ptr<FakeWebView> from;
    const char* command;
    Json args;
    Reply::Kind kind;
    Json answer;  // the reply, or the error text
  };
  // Several rows would fail more than one check, and the text shows which came first. The call
  // without a tag is also outside a bundle, yet it gets the argument error; the foreign page is
  // outside a bundle too, yet it gets the caller error.
  const Case cases[] = {
      {"tag missing",
       main_,
       "notify_run",
       {{"title", "T"}, {"body", "B"}, {"route", "/"}},
       Reply::Kind::Error,
       "invalid args `tag` for command `notify_run`: command notify_run missing required key tag"},
      {"untrusted caller", foreign, "notify_run", full, Reply::Kind::Error,
       "Only Vortle's page may use this."},
      {"outside a bundle", main_, "notify_run", full, Reply::Kind::Error,
       "macOS notifications require a bundled app."},
      {"prompt absent", main_, "notification_permission", Json::object(), Reply::Kind::Json,
       "unsupported"},
      {"prompt null",
       main_,
       "notification_permission",
       {{"prompt", nullptr}},
       Reply::Kind::Json,
       "unsupported"},
      {"prompt true",
       main_,
       "notification_permission",
       {{"prompt", true}},
       Reply::Kind::Json,
       "unsupported"},
      {"untrusted permission",
       foreign,
       "notification_permission",
       {{"prompt", true}},
       Reply::Kind::Error,
       "Only Vortle's page may use this."},
  };
  for (const Case& c : cases) {
    Reply reply = call(c.from, c.command, c.args);
    ASSERT_EQ(reply.kind, c.kind) << c.name << ": " << reply.error;
    if (c.kind == Reply::Kind::Error) {
      EXPECT_EQ(reply.error, c.answer.get<std::string>()) << c.name;
    } else {
      EXPECT_EQ(reply.json, c.answer) << c.name;
    }
  }
  // A string does not decode as the flag, while null and an absent key do. The start of the text
  // must name the key and the command; the remainder is left open.
  Reply wrong = call(main_, "notification_permission", {{"prompt", "yes"}});
  ASSERT_EQ(wrong.kind, Reply::Kind::Error);
  EXPECT_TRUE(
      wrong.error.starts_with("invalid args `prompt` for command `notification_permission`"))
      << wrong.error;
  // The refused calls left no trace: nothing was posted, and the empty tag in `full` drew no
  // number.
  EXPECT_TRUE(fake_notification_requests().empty());
  EXPECT_EQ(NOTIFICATION_COUNTER.load(), 1u);
}

// Eight requests, twice as many as the runtime has workers, left waiting on a center
// that keeps its answers; an instant task command answers meanwhile.
class HeldRequestsTest : public NotifyCommandTest {
 protected:
  void hold_eight() {
    // Refused prompts combined with status 2 make the prompting requests take both steps once
    // released: the refusal first, then settings that say "granted".
    set_fake_notification_center({.hold_answers = true, .grant = false, .authorization_status = 2});
    for (int i = 0; i < 4; ++i) {
      // Uses start, since finish would block here on an answer that is being held.
      posts_.push_back(
          start(notify_run_for(kBundle, {"T", "B", "/", "held-" + std::to_string(i)})));
      // Rounds 0 and 2 prompt, 1 and 3 read the settings. That is where the two authorization and
      // two settings requests awaited below come from.
      asks_.push_back(start(notification_permission_for(kBundle, i % 2 == 0)));
    }
    // Every one has made its request and waits for the answer.
    ASSERT_TRUE(testing::wait_until(
        [] {
          return fake_notification_requests().size() == 4 && fake_settings_requests() == 2 &&
                 fake_authorization_requests() == 2;
        },
        kLimit));
    // This call finds no bundle and so needs nothing from the center, but its task still needs a
    // worker. It could not answer if the held requests kept the workers blocked.
    Reply instant = call(main_, "notification_permission", Json::object());
    ASSERT_EQ(instant.kind, Reply::Kind::Json) << instant.error;
    EXPECT_EQ(instant.json, "unsupported");
    // Waiting for zero seconds only polls: a timeout means the future has no value yet, so no held
    // request was answered early.
    for (auto& post : posts_) EXPECT_EQ(post.wait_for(0s), std::future_status::timeout);
    for (auto& ask : asks_) EXPECT_EQ(ask.wait_for(0s), std::future_status::timeout);
  }

  // Generous, never measured: only a broken build runs into it.
  static constexpr auto kLimit = 60s;
  std::vector<std::future<Status>> posts_;
  // Filled in starting order, so even positions are prompts and odd ones settings requests. The
  // dropped-answer test depends on that order.
  std::vector<std::future<std::string>> asks_;
};

TEST_F(HeldRequestsTest, HeldRequestsAnswerAsTheCenterDoesOnceReleased) {
  hold_eight();
  native::testing::release_fake_notification_answers();
  for (auto& post : posts_) {
    Status status = post.get();
    EXPECT_TRUE(status.ok()) << status.error();
  }
  // A refused prompt goes on to the settings, which now answer at once.
  for (auto& ask : asks_) EXPECT_EQ(ask.get(), "granted");
  // Two requests went straight to the settings, and the two refused prompts followed them there.
  EXPECT_EQ(fake_settings_requests(), 4);
}

TEST_F(HeldRequestsTest, AnswersDroppedWhileHeldAnswerAsNoAnswer) {
  hold_eight();
  set_fake_notification_center({.authorization_status = 0});  // drops the held answers
  for (auto& post : posts_) {
    Status status = post.get();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "Could not deliver notification.");
  }
  // No settings: "denied"; a prompt without answer asks the settings anew.
  std::vector<std::string> answers;
  // The prompts, at positions 0 and 2, lose their answer and ask the new center's settings, where
  // status 0 gives "default". The settings requests at 1 and 3 lose theirs and have nothing
  // further to ask, hence "denied".
  for (auto& ask : asks_) answers.push_back(ask.get());
  EXPECT_EQ(answers, (std::vector<std::string>{"default", "denied", "default", "denied"}));
}

// Responses to notifications, as the delegate takes them.
class NotificationClickTest : public ::testing::Test {
 protected:
  // Starts without a main window; tests that need one call main_window, and the others check what
  // happens in its absence.
  void SetUp() override { app_ = FakeApp::create(); }

  void main_window() {
    fw::WindowDescription description;
    description.label = "main";
    ASSERT_TRUE(app_->build_window(std::move(description)).ok());
    // Clears the focus and the scripts left from building the window, so that what a test sees
    // afterwards comes from the response.
    app_->fake_window("main")->set_focused(false);
    app_->fake_webview("main")->clear_scripts();
    // With main marked ready, a route reaches the page as a script once the main thread runs.
    set_main_ready(true);
  }

  // Answers how often the completion ran before the main thread did anything.
  int respond(const fw::AppHandle& app, NotificationResponse response) {
    int completions = 0;
    // The callback refers to a local variable, so it has to run before respond returns. The count
    // of 1 the tests expect shows that it did, and that it ran once.
    handle_notification_response(app, response, [&] { ++completions; });
    return completions;
  }

  bool navigated_to(const std::string& route) {
    for (const std::string& script : app_->fake_webview("main")->scripts()) {
      // Compares with the complete script built for the route, so other scripts in the view do not
      // count as a navigation.
      if (script == navigate_script(route)) return true;
    }
    return false;
  }

  std::shared_ptr<FakeApp> app_;
  testing::RouteState routes_;
};

TEST_F(NotificationClickTest, AClickWithARouteBringsTheShellForwardAndOpensIt) {
  main_window();
  // The completion is called at once, while opening the route is posted to the main thread.
  EXPECT_EQ(respond(app_, {"default", "/settings/about?check=1"}), 1);
  EXPECT_FALSE(navigated_to("/settings/about?check=1"));  // only on the main thread
  EXPECT_GT(app_->run_pending(), 0u);
  EXPECT_TRUE(navigated_to("/settings/about?check=1"));
  EXPECT_GT(app_->fake_window("main")->focus_calls(), 0);
}

TEST_F(NotificationClickTest, AClickWithoutAnAppRouteShowsTheMainWindow) {
  // No route, an empty one and one naming another host are treated alike: the click falls back to
  // showing the main window.
  for (std::optional<std::string> route :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("//evil.example/")}) {
    EXPECT_EQ(respond(app_, {"default", route}), 1);
    app_->run_pending();
  }
  // Without a main window, showing it starts the engine (once: the start is running).
  EXPECT_EQ(routes_.engine_starts, 1);
  // The refused routes must not be kept either, or the window would open one of them once it is
  // ready.
  EXPECT_EQ(take_pending_route(), std::nullopt);

  main_window();
  EXPECT_EQ(respond(app_, {"default", std::nullopt}), 1);
  app_->run_pending();
  EXPECT_GT(app_->fake_window("main")->focus_calls(), 0);
  // The window comes to the front, but its page stays where it is.
  EXPECT_TRUE(app_->fake_webview("main")->scripts().empty());
}

TEST_F(NotificationClickTest, OtherActionsAndAMissingAppOpenNothing) {
  main_window();
  // Each call lacks one thing: the first the "default" action, the second the app. Both still
  // complete once, and nothing reaches the main thread's queue.
  EXPECT_EQ(respond(app_, {"dismiss", "/settings"}), 1);
  EXPECT_EQ(respond(nullptr, {"default", "/settings"}), 1);
  EXPECT_EQ(app_->run_pending(), 0u);
  EXPECT_EQ(app_->fake_window("main")->focus_calls(), 0);
  EXPECT_EQ(routes_.engine_starts, 0);
}

TEST_F(NotificationClickTest, TheDelegateIsInstalledOnceAndAlwaysCompletes) {
  // This fixture does not derive from NotifyTest, so the center has to be reset here.
  set_fake_notification_center({});
  register_notification_delegate();
  register_notification_delegate();
  ASSERT_TRUE(native::testing::fake_notification_handler_installed());
  // Registering twice must not double the handling: the answer expected is 1.
  EXPECT_EQ(native::testing::fake_notification_response("vtl-9", "dismiss"), 1);
}

}  // namespace
}  // namespace vtl::desktop
