/*
 * These tests drive the two message commands between a shell page and a game's view: `game_post`
 * evaluates a `vtl-host` event in the view, and `game_tell` evaluates a `vtl-game` event in the
 * page. Most go through `call`, so argument decoding and access checks run too, and they read the
 * result from the scripts the fake web views record. A view exists only after `place`, so that
 * call comes first wherever `game()` is used. Recorded scripts pile up until `clear_scripts`.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_test_support.h"

namespace vtl::desktop::testing {
namespace {

using GameMessagesTest = GameTest;

// The detail goes in verbatim, so pass JSON text and not a bare string: `"a string"` with its
// quotes gives `detail: "a string"`.
std::string event_script(const std::string& name, const std::string& detail) {
  return "dispatchEvent(new CustomEvent('" + name + "', { detail: " + detail + " }))";
}

TEST_F(GameMessagesTest, PostWithoutAGameViewDropsTheMessage) {
  Reply reply = call(main_, "game_post", {{"message", "hello"}});
  EXPECT_TRUE(reply.json.is_null()) << reply.error;
  EXPECT_TRUE(main_->scripts().empty());
}

TEST_F(GameMessagesTest, MessagesTravelUnchangedBothWays) {
  place(main_, placement(kGame));
  auto view = game();
  // The object is built with z before a but is expected with a first, so the keys come out sorted
  // and without spaces. The last case holds a closing script tag and U+2028, both expected
  // unescaped.
  const struct {
    Json message;
    std::string detail;
  } cases[] = {
      {"a string", "\"a string\""},
      {Json{{"z", 1}, {"a", {true, nullptr}}}, "{\"a\":[true,null],\"z\":1}"},
      {nullptr, "null"},
      {"</script>'\u2028", "\"</script>'\u2028\""},
  };
  for (const auto& c : cases) {
    view->clear_scripts();
    main_->clear_scripts();
    Reply posted = call(main_, "game_post", {{"message", c.message}});
    EXPECT_TRUE(posted.json.is_null()) << posted.error;
    EXPECT_EQ(view->scripts(), std::vector<std::string>{event_script("vtl-host", c.detail)});

    Reply told = call(view, "game_tell", {{"message", c.message}});
    EXPECT_TRUE(told.json.is_null()) << told.error;
    EXPECT_EQ(main_->scripts(), std::vector<std::string>{event_script("vtl-game", c.detail)});
  }
}

TEST_F(GameMessagesTest, FailedEvaluationsAnswerTheirText) {
  place(main_, placement(kGame));
  auto view = game();
  // The failure is set on the receiving side: a post is evaluated in the game's view, a tell in
  // the shell page.
  view->fail_eval("the view is busy");
  EXPECT_EQ(call(main_, "game_post", {{"message", 1}}).error, "the view is busy");
  main_->fail_eval("the page is busy");
  EXPECT_EQ(call(view, "game_tell", {{"message", 1}}).error, "the page is busy");
}

TEST_F(GameMessagesTest, OnlyGameViewsTellAndOnlyShellPagesPost) {
  place(main_, placement(kGame));
  auto view = game();
  EXPECT_EQ(call(main_, "game_tell", {{"message", 1}}).error,
            "Command game_tell not allowed by ACL");
  EXPECT_EQ(call(view, "game_post", {{"message", 1}}).error,
            "Command game_post not allowed by ACL");
  // A game page from an origin the grants do not list.
  view->set_current_url("https://example.com/");
  EXPECT_EQ(call(view, "game_tell", {{"message", 1}}).error,
            "Command game_tell not allowed by ACL");
  EXPECT_TRUE(main_->scripts().empty());
  // The label test stands behind the access table.
  EXPECT_EQ(game_tell(main_, 1).error(), "Only a game's view tells its page.");
}

TEST_F(GameMessagesTest, TellWithoutAHostPageDropsTheMessage) {
  place(main_, placement(kGame));
  auto view = game();
  // This tell succeeds while the page still exists, so the null answer below comes from the
  // destroyed window and not from a broken route.
  ASSERT_TRUE(game_tell(view, "x").ok());
  ASSERT_TRUE(app_->get_window("main")->destroy().ok());
  Reply reply = call(view, "game_tell", {{"message", "late"}});
  EXPECT_TRUE(reply.json.is_null()) << reply.error;
}

TEST_F(GameMessagesTest, MissingMessageIsAnArgumentError) {
  EXPECT_EQ(call(main_, "game_post").error,
            "invalid args `message` for command `game_post`: command game_post missing required "
            "key message");
}

// A message as deep as the bridge carries travels whole; one level more never reaches
// the game, and the argument error names the nesting limit.
TEST_F(GameMessagesTest, MessagesPastTheNestingLimitAreArgumentErrors) {
  place(main_, placement(kGame));
  auto view = game();
  auto message = [](size_t depth) {  // the arguments' object is one level more
    Json v = "x";
    for (size_t i = 0; i < depth; ++i) v = Json::array({std::move(v)});
    return v;
  };
  // With the arguments' object around it, this message nests exactly `json::kMaxDepth` levels. The
  // loop below sends one level more.
  const Json at_limit = message(json::kMaxDepth - 1);
  EXPECT_TRUE(call(main_, "game_post", {{"message", at_limit}}).json.is_null());
  EXPECT_EQ(view->scripts(),
            std::vector<std::string>{event_script("vtl-host", json::to_compact(at_limit))});
  // Drops the script of the accepted message; otherwise the final emptiness check would fail on
  // it.
  view->clear_scripts();
  for (const auto& [from, command] : {std::pair{main_, "game_post"}, std::pair{view, "game_tell"}}) {
    EXPECT_EQ(call(from, command, {{"message", message(json::kMaxDepth)}}).error,
              std::string("invalid args `message` for command `") + command +
                  "`: nesting deeper than 512 levels");
  }
  EXPECT_TRUE(view->scripts().empty());
}

}  // namespace
}  // namespace vtl::desktop::testing
