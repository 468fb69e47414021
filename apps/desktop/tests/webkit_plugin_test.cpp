/*
 * Checks the WebKit plugin and the functions under it: page hooks, pointer lock, closing a window
 * with its page, alert panels and the navigation decision. The plugin posts its work when a view
 * is built, so hooks exist only after run_pending. From then on the fake plays the page's side,
 * asking for locks, panels or a close, while answers queued beforehand stand for the user's
 * clicks. The fake's state is shared by all tests and has to be reset between them. The navigation
 * tests need no application and watch the MAIN_FRAME_NAVIGATION flag instead.
 */
#include "src/webkit/webkit_plugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/main/address_rules.h"
#include "src/webkit/panels.h"
#include "vtl/fw/testing/fake.h"
#include "vtl/native/testing/webkit_tweaks_fake.h"

namespace vtl::desktop {
namespace {

using fw::testing::FakeApp;
using fw::testing::FakeWebView;
namespace fake = native::testing;

// The handle holds a plain pointer to the fw::WebView base and does not keep the view alive, so
// the caller's shared pointer must outlive it.
fw::NativeWebView native_of(const std::shared_ptr<FakeWebView>& view) {
  return fw::NativeWebView{static_cast<fw::WebView*>(view.get())};
}

// An application with the plugin registered as start-up registers it.
class WebKitTweaks : public ::testing::Test {
 public:
  // Reset on both sides, since alerts, queued answers and hooks live outside the fixture and would
  // reach the next test.
  void SetUp() override { fake::fake_reset_webkit_tweaks(); }
  void TearDown() override { fake::fake_reset_webkit_tweaks(); }

  // Opens a window on a local address. With `patch` false the posted hook work stays in the queue,
  // so a test can look at or change the view before run_pending installs the hooks.
  std::shared_ptr<FakeWebView> open(const std::string& label, bool patch = true) {
    fw::WindowDescription d;
    d.label = label;
    d.url = fw::WebViewUrl::external("http://127.0.0.1:4000/");
    EXPECT_TRUE(app->build_window(d).ok());
    if (patch) app->run_pending();
    return app->fake_webview(label);
  }

  std::shared_ptr<FakeApp> app = FakeApp::create([] {
    fw::AppSpec spec;
    spec.plugins.push_back(
        fw::Plugin{"webkit", std::string(MOVEMENT_FIX_SCRIPT), install_webkit_tweaks});
    return spec;
  }());
};

TEST_F(WebKitTweaks, HooksArePostedToTheMainThreadForEveryView) {
  auto view = open("main", false);
  // Building the window alone installs nothing; the hooks appear once the main thread's queue has
  // run.
  EXPECT_FALSE(fake::fake_has_page_hooks(native_of(view)));
  app->run_pending();
  EXPECT_TRUE(fake::fake_has_page_hooks(native_of(view)));

  // A view the platform cannot reach, or whose loop has ended, is left as it is.
  fw::WindowDescription d;
  d.label = "page-1";
  ASSERT_TRUE(app->build_window(d).ok());
  auto unreachable = app->fake_webview("page-1");
  // The failure has to be set before run_pending, because that is when the posted work reaches for
  // the native view.
  unreachable->fail_with_native("gone");
  app->run_pending();
  EXPECT_FALSE(fake::fake_has_page_hooks(native_of(unreachable)));
}

// Each case starts from a granted lock, applies one event and checks the lock both by view and by
// label.
TEST_F(WebKitTweaks, PointerLockIsGrantedAndKeptUntilLostClosedOrForgotten) {
  struct Case {
    const char* name;
    std::function<void(WebKitTweaks&, const std::shared_ptr<FakeWebView>&)> after_lock;
    bool locked;
  };
  // Locks are not counted: asking twice and losing once leaves the view unlocked. Forgetting a
  // label that no view has leaves this view's lock alone.
  const std::vector<Case> cases = {
      {"held", [](auto&, auto&) {}, true},
      {"asked twice, lost once",
       [](auto&, auto& v) {
         fake::fake_request_pointer_lock(native_of(v));
         fake::fake_lose_pointer_lock(native_of(v));
       },
       false},
      {"lost", [](auto&, auto& v) { fake::fake_lose_pointer_lock(native_of(v)); }, false},
      {"page closed", [](auto&, auto& v) { fake::fake_page_close(native_of(v)); }, false},
      {"forgotten", [](auto&, auto& v) { forget_pointer_lock(v); }, false},
      {"forgotten by label", [](auto& t, auto& v) { forget_pointer_lock(t.app, v->label()); },
       false},
      {"another view forgotten", [](auto& t, auto&) { forget_pointer_lock(t.app, "elsewhere"); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one application, so the index in the table gives each its own label:
    // "game-0", "game-1" and so on. This needs `c` to be a reference into the vector, not a copy.
    const std::string label = std::string("game-") + std::to_string(&c - cases.data());
    auto view = open(label);
    // A second view that never asks for the lock shows that the state is kept per view.
    auto other = open(label + "-other");
    ASSERT_TRUE(fake::fake_request_pointer_lock(native_of(view)));
    c.after_lock(*this, view);
    EXPECT_EQ(is_pointer_locked(view), c.locked);
    EXPECT_EQ(is_pointer_locked(app, label), c.locked);
    EXPECT_FALSE(is_pointer_locked(other));
  }
}

TEST_F(WebKitTweaks, ForgettingWithoutALockChangesNothingAndANewViewStartsUnlocked) {
  auto view = open("game-main");
  // Forgetting must accept a view without a lock, an unknown label and a null view.
  forget_pointer_lock(view);
  forget_pointer_lock(app, "no-such-view");
  forget_pointer_lock(nullptr);
  EXPECT_FALSE(is_pointer_locked(view));

  // The set names views, not labels: a view made again under a label is not locked.
  fake::fake_request_pointer_lock(native_of(view));
  ASSERT_TRUE(app->fake_window("game-main")->destroy().ok());
  // Lets go of the test's own reference, so that it does not keep the destroyed view alive while
  // the label is used again.
  view.reset();
  auto again = open("game-main");
  EXPECT_FALSE(is_pointer_locked(again));
  EXPECT_FALSE(is_pointer_locked(app, "game-main"));
}

TEST_F(WebKitTweaks, ARefusedViewGetsNoHooks) {
  auto view = open("main", false);
  // The refusal must come before run_pending, which is when the hooks would be installed.
  fake::fake_refuse_page_hooks(native_of(view), true);
  app->run_pending();
  EXPECT_FALSE(fake::fake_request_pointer_lock(native_of(view)));
  // No value here means that no hook answered at all, which is different from an answer of false.
  EXPECT_FALSE(fake::fake_page_confirm(native_of(view), "?").has_value());
  EXPECT_FALSE(is_pointer_locked(view));
}

// The page's close ends the pointer lock in both cases, but the window goes with it only after
// mark_close_with_page was applied to its view.
TEST_F(WebKitTweaks, OnlyAMarkedViewClosesItsWindowWithThePage) {
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked" : "not marked");
    const std::string label = marked ? "popup-1" : "page-1";
    auto view = open(label);
    auto window = app->fake_window(label);
    if (marked) {
      ASSERT_TRUE(view->with_native(mark_close_with_page).ok());
    }
    // The lock is taken first so that the last check shows the close releasing it.
    fake::fake_request_pointer_lock(native_of(view));
    ASSERT_TRUE(fake::fake_page_close(native_of(view)));
    EXPECT_EQ(window->destroyed(), marked);
    EXPECT_FALSE(is_pointer_locked(view));
  }
}

// Drives the three panels through the installed hooks, each answer queued before the panel that
// uses it.
TEST_F(WebKitTweaks, PagePanelsAnswerFromTheAlert) {
  auto view = open("main");
  const fw::NativeWebView native = native_of(view);

  EXPECT_TRUE(fake::fake_page_alert(native, "Saved"));
  fake::fake_queue_alert_answer({native::kAlertFirstButton, std::nullopt});
  EXPECT_EQ(fake::fake_page_confirm(native, "Sure?"), std::optional<bool>(true));
  // Buttons are numbered upwards from kAlertFirstButton, so one more is the second button, Cancel.
  fake::fake_queue_alert_answer({native::kAlertFirstButton + 1, std::nullopt});
  EXPECT_EQ(fake::fake_page_confirm(native, "Sure?"), std::optional<bool>(false));
  fake::fake_queue_alert_answer({native::kAlertFirstButton, std::string("typed")});
  auto prompt = fake::fake_page_prompt(native, "Name?", "x");
  // Two optionals are nested: the outer one tells whether a hook answered, the inner one holds the
  // text or null.
  ASSERT_TRUE(prompt.has_value());
  EXPECT_EQ(*prompt, std::optional<std::string>("typed"));

  std::vector<native::Alert> alerts = fake::fake_alerts();
  // The fake keeps the alerts in the order shown: one alert at 0, two confirms at 1 and 2, the
  // prompt at 3.
  ASSERT_EQ(alerts.size(), 4u);
  EXPECT_EQ(alerts[0].message, "Saved");
  EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
  EXPECT_FALSE(alerts[0].text_field.has_value());
  EXPECT_EQ(alerts[1].message, "Sure?");
  EXPECT_EQ(alerts[1].buttons.size(), 2u);
  EXPECT_EQ(alerts[3].message, "Name?");
}

// A dismissed alert counts as a no, just like the second button. The language changes the titles
// but not the meaning of the positions.
TEST(WebKitPanels, ConfirmIsTrueOnlyForTheFirstButtonInEitherLanguage) {
  struct Case {
    bool chinese;
    int response;
    bool confirmed;
  };
  const Case cases[] = {
      {false, native::kAlertFirstButton, true},     {false, native::kAlertFirstButton + 1, false},
      {false, native::kAlertDismissed, false},      {true, native::kAlertFirstButton, true},
      {true, native::kAlertFirstButton + 1, false}, {true, native::kAlertDismissed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.response) + (c.chinese ? " zh" : " en"));
    // Resets for each case, so that exactly one alert is recorded and no answer is left over.
    fake::fake_reset_webkit_tweaks();
    fake::fake_queue_alert_answer({c.response, std::nullopt});
    EXPECT_EQ(run_confirm_panel("Leave?", c.chinese), c.confirmed);
    auto alerts = fake::fake_alerts();
    ASSERT_EQ(alerts.size(), 1u);
    const std::vector<std::string> titles = c.chinese ? std::vector<std::string>{"好", "取消"}
                                                      : std::vector<std::string>{"OK", "Cancel"};
    EXPECT_EQ(alerts[0].buttons, titles);
    EXPECT_EQ(alerts[0].message, "Leave?");
    EXPECT_TRUE(alerts[0].informative_text.empty());
  }
}

TEST(WebKitPanels, AlertHasOneButtonInTheSystemLanguage) {
  for (bool chinese : {false, true}) {
    fake::fake_reset_webkit_tweaks();
    fake::fake_queue_alert_answer({native::kAlertFirstButton, std::nullopt});
    run_alert_panel("Saved", chinese);
    auto alerts = fake::fake_alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{chinese ? "好" : "OK"});
  }
}

// The text counts only with the first button. A cleared field then answers "", which is not null,
// while "Bob" typed before pressing the second button is dropped and answers null.
TEST(WebKitPanels, PromptShowsAFocusedFieldAndAnswersItsTextOrNull) {
  struct Case {
    const char* default_text;
    native::AlertAnswer answer;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Ann", {native::kAlertFirstButton, std::string("Bob")}, "Bob"},
      {"Ann", {native::kAlertFirstButton, std::string("")}, ""},  // cleared
      {"", {native::kAlertFirstButton + 1, std::string("Bob")}, std::nullopt},
      {"Ann", {native::kAlertDismissed, std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.value_or("null"));
    fake::fake_reset_webkit_tweaks();
    fake::fake_queue_alert_answer(c.answer);
    EXPECT_EQ(run_text_input_panel("Name?", c.default_text, true), c.expected);
    auto alerts = fake::fake_alerts();
    ASSERT_EQ(alerts.size(), 1u);
    ASSERT_TRUE(alerts[0].text_field.has_value());
    // The field opens with the page's default text, whatever the queued answer says was typed.
    EXPECT_EQ(alerts[0].text_field->text, c.default_text);
    EXPECT_EQ(alerts[0].text_field->width, 260);
    EXPECT_EQ(alerts[0].text_field->height, 24);
    EXPECT_TRUE(alerts[0].text_field->initial_focus);
    EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"好", "取消"}));
  }
  // These tests have no fixture to clean up after them, so the last case's state is cleared here.
  fake::fake_reset_webkit_tweaks();
}

TEST(WebKitPanels, AlertTexts) {
  // The explicit length 3 keeps the zero byte inside the text; without it the string would end
  // after "a". Text with a zero byte becomes empty as a whole and is not cut short.
  EXPECT_EQ(make_nsstring(std::string("a\0b", 3)), "");
  EXPECT_EQ(make_nsstring("Vortle 游戏"), "Vortle 游戏");
  // make_alert sets only the message. The buttons come from the panel functions, so none are
  // expected here.
  native::Alert none = make_alert(std::nullopt);
  EXPECT_EQ(none.message, "");
  EXPECT_TRUE(none.buttons.empty());
  EXPECT_TRUE(none.informative_text.empty());
  EXPECT_EQ(make_alert("Vortle").message, "Vortle");
}

// The flag follows the request's frame only while the handler runs and is true again afterwards,
// whatever the handler answered.
TEST(NavigationPolicy, TheFlagTellsSubframesWhileTheHandlerDecides) {
  struct Case {
    bool main_frame;
    bool answer;
  };
  const Case cases[] = {{true, true}, {false, true}, {false, false}, {true, false}};
  for (const Case& c : cases) {
    // Optional, so that a handler that was never called fails the check below instead of passing
    // with a default value.
    std::optional<bool> seen;
    auto handler = decide_navigation_policy([&](const fw::NavigationRequest&) {
      seen = MAIN_FRAME_NAVIGATION;
      return c.answer;
    });
    fw::NavigationRequest request{*Url::parse("http://127.0.0.1:4000/x"), c.main_frame};
    EXPECT_EQ(handler(request),
              c.answer ? fw::NavigationDecision::Allow : fw::NavigationDecision::Refuse);
    EXPECT_EQ(seen, std::optional<bool>(c.main_frame));
    EXPECT_TRUE(MAIN_FRAME_NAVIGATION);
  }

  // True again also when the handler throws.
  auto throwing = decide_navigation_policy(
      [](const fw::NavigationRequest&) -> bool { throw std::runtime_error("x"); });
  // A subframe request is needed here: it turns the flag to false before the throw, so the check
  // after it proves that the flag was set back.
  fw::NavigationRequest sub{*Url::parse("http://127.0.0.1:4000/x"), false};
  EXPECT_THROW(throwing(sub), std::runtime_error);
  EXPECT_TRUE(MAIN_FRAME_NAVIGATION);

  // Without a previous handler every navigation goes on at once.
  EXPECT_EQ(decide_navigation_policy(nullptr)(sub), fw::NavigationDecision::Allow);
}

// At the action the frame is unknown: the rule is tried for both frames with its
// browser hand-off held back; only the same answer and hand-off for both is final, and
// then the hand-off happens once.
TEST(NavigationPolicy, AnUnknownFrameIsDecidedWhenBothFramesAgree) {
  // The allow and open pairs are what the rule answers for each frame; `opened` is how often the
  // hand-off may happen in the first, frameless call.
  struct Case {
    const char* name;
    bool main_allows, sub_allows;
    bool main_opens, sub_opens;
    fw::NavigationDecision expected;
    int opened;
  };
  using D = fw::NavigationDecision;
  // Agreement covers the hand-off too. In "both refuse, one opens" both tries say no, but only the
  // main frame would open a browser, so the result is AskWithFrame and nothing is opened.
  const Case cases[] = {
      {"both allow", true, true, false, false, D::Allow, 0},
      {"both refuse and open", false, false, true, true, D::Refuse, 1},
      {"both refuse, one opens", false, false, true, false, D::AskWithFrame, 0},
      {"only the subframe allowed", false, true, true, false, D::AskWithFrame, 0},
      {"only the main frame allowed", true, false, false, false, D::AskWithFrame, 0},
  };
  for (const Case& c : cases) {
    int opened = 0;
    auto handler = decide_navigation_policy([&](const fw::NavigationRequest&) {
      bool opens = MAIN_FRAME_NAVIGATION ? c.main_opens : c.sub_opens;
      // hold answers true when it has taken the effect over and false when nothing is being held,
      // in which case the effect must run here. With both frames opening, two effects are held but
      // one runs, so the count is 1, not 2.
      if (opens && !NavigationEffects::hold("open x", [&] { ++opened; })) ++opened;
      return MAIN_FRAME_NAVIGATION ? c.main_allows : c.sub_allows;
    });
    // The last value says that the frame is not known, so the `true` before it must not settle the
    // decision.
    fw::NavigationRequest request{*Url::parse("http://127.0.0.1:4000/x"), true, false};
    EXPECT_EQ(handler(request), c.expected) << c.name;
    EXPECT_EQ(opened, c.opened) << c.name;
    EXPECT_TRUE(MAIN_FRAME_NAVIGATION);
    // Asked again with the frame, the effect is not held.
    request.frame_known = true;
    // Counts the second call alone. The request names the main frame, so now only main_opens
    // matters.
    opened = 0;
    (void)handler(request);
    EXPECT_EQ(opened, c.main_opens ? 1 : 0) << c.name;
  }
}

}  // namespace
}  // namespace vtl::desktop
