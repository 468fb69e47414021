#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "game_test_support.h"

namespace vtl::desktop::testing {
namespace {

using native::testing::fake_finish_snapshot;
using native::testing::fake_pending_snapshots;

constexpr const char* kNoPicture = "The game's view gave no picture.";
const std::vector<uint8_t> kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x01, 0xFF, 0xD9};

class GameCaptureTest : public GameTest {
 protected:
  void TearDown() override {
    set_snapshot_time_limit_for_testing(std::nullopt);
    GameTest::TearDown();
  }
  // Starts a capture from `from` and runs the snapshot request it posts to the main thread.
  void start_capture(const std::shared_ptr<FakeWebView>& from) {
    size_t pending = fake_pending_snapshots();
    expected_ = from->replies().size() + 1;
    from->invoke("game_capture");
    for (int i = 0; i < 100 && fake_pending_snapshots() == pending; ++i) {
      app_->run_pending_for(50ms);
    }
    ASSERT_EQ(fake_pending_snapshots(), pending + 1);
  }
  // The answer to the last capture started.
  Reply answer(const std::shared_ptr<FakeWebView>& from) const {
    EXPECT_TRUE(from->wait_for_replies(expected_, 5s));
    return from->replies().at(expected_ - 1);
  }
  size_t expected_ = 0;
};

TEST_F(GameCaptureTest, AWindowWithoutAGameHasNothingToCapture) {
  Reply reply = call(main_, "game_capture");
  EXPECT_EQ(reply.error, "No game is showing.");
}

TEST_F(GameCaptureTest, ThePictureOrItsAbsenceIsTheAnswer) {
  place(main_, placement(kGame));
  start_capture(main_);
  ASSERT_TRUE(fake_finish_snapshot(kJpeg));
  Reply reply = answer(main_);
  ASSERT_EQ(reply.kind, Reply::Kind::Bytes) << reply.error;
  EXPECT_EQ(reply.bytes, kJpeg);

  // No picture: answered at once, long before the time limit.
  start_capture(main_);
  auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(fake_finish_snapshot(std::nullopt));
  EXPECT_EQ(answer(main_).error, kNoPicture);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
}

TEST_F(GameCaptureTest, ASnapshotThatNeverCompletesTimesOutAndStaysApart) {
  place(main_, placement(kGame));
  start_capture(main_);
  EXPECT_EQ(answer(main_).error, kNoPicture);

  start_capture(main_);
  ASSERT_TRUE(fake_finish_snapshot(std::vector<uint8_t>{0xFF, 0xD8, 0x00}));  // the first, late
  ASSERT_TRUE(fake_finish_snapshot(kJpeg));
  Reply second = answer(main_);
  EXPECT_EQ(second.bytes, kJpeg) << second.error;
  EXPECT_EQ(main_->replies().size(), expected_);
}

TEST_F(GameCaptureTest, CapturesOfAFrozenGameDoNotDelayAnInstantCommand) {
  // The game never paints; a time limit long past the test keeps all eight waiting.
  set_snapshot_time_limit_for_testing(std::chrono::hours(1));
  place(main_, placement(kGame));
  constexpr size_t kCaptures = 8;
  for (size_t i = 0; i < kCaptures; ++i) main_->invoke("game_capture");
  // Every capture reaches its snapshot request: none waits for a worker behind another.
  for (int i = 0; i < 1200 && fake_pending_snapshots() < kCaptures; ++i) {
    app_->run_pending_for(50ms);
  }
  ASSERT_EQ(fake_pending_snapshots(), kCaptures);
  size_t placed = main_->replies().size();

  auto other = page("page-0");
  EXPECT_EQ(call(other, "game_capture").error, "No game is showing.");
  EXPECT_EQ(main_->replies().size(), placed);  // all eight still wait

  for (size_t i = 0; i < kCaptures; ++i) ASSERT_TRUE(fake_finish_snapshot(kJpeg));
  ASSERT_TRUE(main_->wait_for_replies(placed + kCaptures, 60s));
  for (size_t i = placed; i < placed + kCaptures; ++i) {
    EXPECT_EQ(main_->replies()[i].bytes, kJpeg) << main_->replies()[i].error;
  }
}

TEST_F(GameCaptureTest, EachWindowCapturesItsOwnGame) {
  auto other = page("page-0");
  place(other, placement(kGame));
  EXPECT_EQ(call(main_, "game_capture").error, "No game is showing.");
  game("page-0")->fail_with_native("the view is gone");
  EXPECT_EQ(call(other, "game_capture").error, "the view is gone");
}

}  // namespace
}  // namespace vtl::desktop::testing
