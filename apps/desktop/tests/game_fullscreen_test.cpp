/*
 * Tests how a game's full screen begins and ends. A page asks through the game_fullscreen command,
 * which changes the window and keeps one record, read with fullscreen_game(), shared by all
 * windows. Escape, a resize out of full screen, the page's own request or the window's destruction
 * clears that record, and the tests check whether the page is told by script. The last test covers
 * a separate matter, the hiding of the cursor while a game has the keyboard focus.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_test_support.h"
#include "src/webkit/webkit_plugin.h"

namespace vtl::desktop::testing {
namespace {

using native::testing::fake_press_key;

// Compared as exact text with the scripts the page received, so any change of wording or spacing
// in the sender must be repeated here.
constexpr const char* kOffScript =
    "dispatchEvent(new CustomEvent('vtl-game-fullscreen', { detail: { on: false } }))";
constexpr uint16_t kEscape = 53;

class GameFullscreenTest : public GameTest {
 protected:
  void SetUp() override {
    // The override replaces the base set-up, so it is called by hand, ahead of the lines that use
    // app_.
    GameTest::SetUp();
    install_escape_monitor(app_);
    window_ = app_->fake_window("main");
  }

  // Expects success, which answers null. Tests that want a failure use call() directly and read
  // the error.
  void fullscreen(const std::shared_ptr<FakeWebView>& from, bool on) {
    Reply reply = call(from, "game_fullscreen", {{"on", on}});
    EXPECT_TRUE(reply.json.is_null()) << reply.error;
  }

  // Reads the window's own state, which can differ from the record: a window may stay in full
  // screen after the game's has ended.
  bool is_fullscreen(const std::string& label = "main") const {
    return app_->get_window(label)->is_fullscreen().value();
  }

  // Escape pressed in the main window; answers whether the key went on to the window.
  bool escape(uint64_t modifiers = 0, void* in = nullptr) {
    // A null `in` selects the main window, so a key without a window can't be sent through this
    // helper.
    return fake_press_key({kEscape, modifiers, in ? in : window_.get()});
  }

  std::shared_ptr<FakeWindow> window_;
};

TEST_F(GameFullscreenTest, ThePageEntersAndLeaves) {
  fullscreen(main_, true);
  EXPECT_TRUE(is_fullscreen());
  EXPECT_EQ(fullscreen_game(), (FullscreenGame{"main", false, false}));
  fullscreen(main_, false);
  EXPECT_FALSE(is_fullscreen());
  EXPECT_FALSE(fullscreen_game());
  // The page asked to leave by itself, so no script tells it.
  EXPECT_TRUE(main_->scripts().empty());
}

TEST_F(GameFullscreenTest, EscapeEndsGameFullScreenAndIsSwallowed) {
  const struct {
    const char* name;
    uint64_t modifiers;
  } cases[] = {{"plain", 0}, {"with Shift", 0x20000}, {"with Caps Lock", 0x10000}};
  for (const auto& c : cases) {
    // Scripts accumulate, and each round expects exactly one.
    main_->clear_scripts();
    fullscreen(main_, true);
    EXPECT_FALSE(escape(c.modifiers)) << c.name;
    EXPECT_FALSE(is_fullscreen()) << c.name;
    EXPECT_FALSE(fullscreen_game()) << c.name;
    EXPECT_EQ(main_->scripts(), std::vector<std::string>{kOffScript}) << c.name;
    // Game full screen is over: the next Escape is the page's.
    EXPECT_TRUE(escape(c.modifiers)) << c.name;
  }
}

TEST_F(GameFullscreenTest, EscapeThatIsNotTheGamesPassesOn) {
  auto other = page("page-0");
  place(main_, placement(kGame));
  auto view = game();
  const struct {
    const char* name;
    std::function<bool()> press;
  } cases[] = {
      {"with Command", [this] { return escape(0x100000); }},
      {"with Option", [this] { return escape(0x80000); }},
      {"with Control", [this] { return escape(0x40000); }},
      {"another key",
       [this] {
         return fake_press_key({36, 0, window_.get()});
       }},
      {"in another window",
       [this] {
         return fake_press_key({kEscape, 0, app_->fake_window("page-0").get()});
       }},
      {"while the game holds pointer lock",
       [&] {
         // The lock makes Escape pass on to the window. It is forgotten again before returning,
         // because the Escape at the end of this test must be swallowed.
         install_webkit_tweaks(view);
         app_->run_pending();
         EXPECT_TRUE(native::testing::fake_request_pointer_lock(native_of(view)));
         bool passed = escape();
         forget_pointer_lock(view);
         return passed;
       }},
  };
  // Entered once for all the cases: none of these presses may end it, which the loop checks after
  // each.
  fullscreen(main_, true);
  for (const auto& c : cases) {
    EXPECT_TRUE(c.press()) << c.name;
    EXPECT_EQ(fullscreen_game(), (FullscreenGame{"main", false, false})) << c.name;
    EXPECT_TRUE(is_fullscreen()) << c.name;
  }
  EXPECT_TRUE(main_->scripts().empty());
  // A key without a window counts as the game's.
  EXPECT_FALSE(fake_press_key({kEscape, 0, nullptr}));
  EXPECT_FALSE(is_fullscreen());
}

TEST_F(GameFullscreenTest, AWindowAlreadyInFullScreenStaysThere) {
  ASSERT_TRUE(window_->set_fullscreen(true).ok());
  fullscreen(main_, true);
  // The first flag says that the window was in full screen before the game asked. Such a window
  // stays there when the game's full screen ends, whether by Escape or by the page, though Escape
  // still tells the page.
  EXPECT_EQ(fullscreen_game(), (FullscreenGame{"main", true, true}));
  EXPECT_FALSE(escape());
  EXPECT_TRUE(is_fullscreen());
  EXPECT_EQ(main_->scripts(), std::vector<std::string>{kOffScript});

  fullscreen(main_, true);
  fullscreen(main_, false);
  EXPECT_TRUE(is_fullscreen());
}

TEST_F(GameFullscreenTest, LeavingFullScreenOtherwiseTellsThePageOnce) {
  // Asked, but the window has not got there yet: resizes on the way in do not end it.
  window_->fail("set_fullscreen", "not now");
  // The failure reaches the page, yet the record remains, as the check after the resize shows.
  EXPECT_EQ(call(main_, "game_fullscreen", {{"on", true}}).error, "not now");
  window_->fail("set_fullscreen", std::nullopt);
  window_->user_resize({900, 700});
  EXPECT_TRUE(fullscreen_game());

  ASSERT_TRUE(window_->set_fullscreen(true).ok());
  window_->user_resize({1920, 1080});
  // The second flag turns true once a resize finds the window in full screen. Only from then on
  // does a resize outside full screen end the record; the one to 900 by 700 above came too early
  // to count.
  EXPECT_EQ(fullscreen_game(), (FullscreenGame{"main", false, true}));
  EXPECT_TRUE(main_->scripts().empty());

  ASSERT_TRUE(window_->set_fullscreen(false).ok());
  window_->user_resize({900, 700});
  EXPECT_FALSE(fullscreen_game());
  EXPECT_EQ(main_->scripts(), std::vector<std::string>{kOffScript});
  // With the record gone, a further resize sends no second script.
  window_->user_resize({800, 600});
  EXPECT_EQ(main_->scripts().size(), 1u);
}

TEST_F(GameFullscreenTest, TheRecordFollowsTheLastWindowToAsk) {
  auto other = page("page-0");
  fullscreen(main_, true);
  // The second request replaces main's record without taking main out of full screen. Main's later
  // request to leave succeeds but changes nothing, and destroying page-0 clears the record without
  // a script to main.
  fullscreen(other, true);
  EXPECT_EQ(fullscreen_game()->window_label, "page-0");
  EXPECT_TRUE(is_fullscreen("main"));
  EXPECT_TRUE(is_fullscreen("page-0"));
  fullscreen(main_, false);  // not main's record any more
  EXPECT_TRUE(is_fullscreen("main"));
  EXPECT_EQ(fullscreen_game()->window_label, "page-0");

  ASSERT_TRUE(app_->get_window("page-0")->destroy().ok());
  EXPECT_FALSE(fullscreen_game());
  EXPECT_TRUE(main_->scripts().empty());
}

TEST_F(GameFullscreenTest, AFailedQueryAnswersItsText) {
  // Here the query for the current state fails, and unlike a failed set_fullscreen it leaves no
  // record behind.
  window_->fail("is_fullscreen", "no idea");
  EXPECT_EQ(call(main_, "game_fullscreen", {{"on", true}}).error, "no idea");
  EXPECT_FALSE(fullscreen_game());
}

// The cursor override is installed once per process; it stays for the other tests.
TEST_F(GameTest, TheCursorStaysWhileTypingIntoAGame) {
  install_cursor_override();
  // Installing again must do no harm: the exact lists below would show a call passed on twice.
  install_cursor_override();
  auto hidings = [] { return native::testing::fake_platform_cursor_hidings(); };
  native::testing::fake_hide_cursor_until_mouse_moves(true);
  EXPECT_EQ(hidings(), std::vector<bool>{true});  // no game views

  place(main_, placement(kGame));
  void* game_view = native_of(game()).handle;
  // Only the address is used, as a view in the focus chain that is no game.
  int parent = 0;
  // The game's view stands in the middle of the chain, so it needn't come first to count. The
  // request to hide is then dropped while the one to show still passes, which leaves {true,
  // false}.
  native::testing::fake_set_key_window_focus_chain({&parent, game_view, main_.get()});
  native::testing::fake_hide_cursor_until_mouse_moves(true);
  native::testing::fake_hide_cursor_until_mouse_moves(false);
  EXPECT_EQ(hidings(), (std::vector<bool>{true, false}));

  // Without a game in the chain, hiding reaches the platform again, although the game is still
  // placed: focus decides, not the game's presence.
  native::testing::fake_set_key_window_focus_chain({main_.get()});
  native::testing::fake_hide_cursor_until_mouse_moves(true);
  EXPECT_EQ(hidings(), (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace vtl::desktop::testing
