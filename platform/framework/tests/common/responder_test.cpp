/*
 * Tests that a command gets exactly one answer, however many copies of its responder exist and
 * whichever thread is first. A recording sink stands at the receiving end and writes each delivery
 * down as a short text, which the tests compare after the responders have gone out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "vtl/fw/types.h"

namespace vtl::fw {
namespace {

// Locked because the threaded test may deliver from any of its threads. Bytes are noted by their
// count only.
struct RecordingSink : Responder::Sink {
  void json(Json value) override { add("json:" + value.dump()); }
  void bytes(std::vector<uint8_t> data) override { add("bytes:" + std::to_string(data.size())); }
  void error(std::string message) override { add("error:" + message); }
  void add(std::string s) {
    std::lock_guard lock(mu);
    got.push_back(std::move(s));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return got;
  }
  std::mutex mu;
  std::vector<std::string> got;
};

TEST(Responder, OnlyTheFirstAnswerOfAnyCopyIsDelivered) {
  auto sink = std::make_shared<RecordingSink>();
  {
    // The inner block makes both copies go away before the sink is read, so an extra rejection on
    // destruction would show up.
    Responder a(sink);
    Responder b = a;
    EXPECT_FALSE(b.answered());
    EXPECT_TRUE(b.resolve_bytes({1, 2, 3}));
    EXPECT_TRUE(a.answered());
    EXPECT_FALSE(a.resolve(Json(1)));
    EXPECT_FALSE(a.reject("late"));
    EXPECT_FALSE(b.reply(Status()));
  }
  // Going away after an answer adds nothing.
  EXPECT_EQ(sink->seen(), std::vector<std::string>{"bytes:3"});
}

TEST(Responder, ReplyMapsResults) {
  auto sink = std::make_shared<RecordingSink>();
  // Each temporary responder is destroyed at the end of its line, already answered, so no drop
  // error joins the list. A plain OK status arrives as JSON null.
  EXPECT_TRUE(Responder(sink).reply(Result<Json>(Json{{"a", 1}})));
  EXPECT_TRUE(Responder(sink).reply(Result<Json>(make_error("bad"))));
  EXPECT_TRUE(Responder(sink).reply(Status()));
  EXPECT_EQ(sink->seen(), (std::vector<std::string>{"json:{\"a\":1}", "error:bad", "json:null"}));
}

TEST(Responder, LastCopyDroppedUnansweredRejects) {
  auto sink = std::make_shared<RecordingSink>();
  {
    Responder a(sink);
    { Responder copy = a; }
    EXPECT_TRUE(sink->seen().empty());  // a copy remains
  }
  EXPECT_EQ(sink->seen(), std::vector<std::string>{"error:Command was dropped without an answer"});
}

// Eight threads share one call through their own copies; odd ones resolve and even ones reject.
// Which wins is open, so only the number of winners and deliveries is checked.
TEST(Responder, RacingThreadsDeliverExactlyOnce) {
  auto sink = std::make_shared<RecordingSink>();
  std::atomic<int> winners = 0;
  {
    Responder r(sink);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([r, i, &winners] {
        bool won = i % 2 ? r.resolve(Json(i)) : r.reject("no");
        if (won) ++winners;
      });
    }
    // All threads must be done before the counts are read.
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(sink->seen().size(), 1u);
}

// A default-made responder has no sink: answering reports false and does not mark it as answered.
TEST(Responder, WithoutACallDeliversNothing) {
  Responder r;
  EXPECT_FALSE(r.resolve(Json(1)));
  EXPECT_FALSE(r.answered());
}

}  // namespace
}  // namespace vtl::fw
