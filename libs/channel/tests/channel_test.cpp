/*
 * Checks the one-shot channel from both ends: one accepted value, closing by a dropped or replaced
 * sender, timeouts, and hand-over between threads. The single-threaded tests settle the channel
 * state before they receive, except where a timeout is wanted. The threaded ones move the sender
 * into a worker and receive on the test's own thread.
 */
#include "vtl/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace vtl {
namespace {

using namespace std::chrono_literals;

TEST(OneShot, FirstSendDeliversLaterSendsAreRefused) {
  auto [tx, rx] = one_shot<std::string>();
  EXPECT_TRUE(tx.send("first"));
  EXPECT_FALSE(tx.send("second"));
  EXPECT_EQ(rx.recv(), "first");
  // The value is taken once; afterwards the channel reads as closed.
  EXPECT_EQ(rx.recv_for(1ms), std::make_pair(RecvStatus::Closed, std::optional<std::string>()));
  EXPECT_FALSE(tx.send("third"));
}

TEST(OneShot, DroppedSenderClosesTheChannelEmpty) {
  auto [tx, rx] = one_shot<int>();
  { auto gone = std::move(tx); }
  EXPECT_FALSE(tx.send(1));  // NOLINT(bugprone-use-after-move): a moved-from sender is inert
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.recv_for(1s).first, RecvStatus::Closed);
}

TEST(OneShot, ReplacingASenderClosesItsOldChannel) {
  auto [old_tx, old_rx] = one_shot<int>();
  auto [new_tx, new_rx] = one_shot<int>();
  // Move assignment closes the old channel before it adopts the other state, so old_tx now feeds
  // new_rx.
  old_tx = std::move(new_tx);
  EXPECT_EQ(old_rx.recv_for(1s).first, RecvStatus::Closed);
  EXPECT_TRUE(old_tx.send(5));
  EXPECT_EQ(new_rx.recv(), 5);
}

TEST(OneShot, RecvForTimesOutWhileTheSenderLives) {
  auto [tx, rx] = one_shot<int>();
  auto [status, value] = rx.recv_for(20ms);
  EXPECT_EQ(status, RecvStatus::TimedOut);
  EXPECT_EQ(value, std::nullopt);
  // A timeout does not close the channel.
  EXPECT_TRUE(tx.send(7));
  // The closed flag is checked before any waiting, so a zero timeout still picks up a value
  // already sent.
  EXPECT_EQ(rx.recv_for(0ms), std::make_pair(RecvStatus::Value, std::optional<int>(7)));
}

TEST(OneShot, MoveOnlyValuesAcrossThreads) {
  auto [tx, rx] = one_shot<std::unique_ptr<int>>();
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(10ms);  // let the receiver block first
    EXPECT_TRUE(tx.send(std::make_unique<int>(42)));
  });
  std::optional<std::unique_ptr<int>> got = rx.recv();
  // Join before the ASSERT lines: they return on failure, and destroying a joinable thread would
  // terminate the process.
  sender.join();
  ASSERT_TRUE(got.has_value());
  ASSERT_NE(*got, nullptr);
  EXPECT_EQ(**got, 42);
}

TEST(OneShot, SenderDroppedOnAnotherThreadWakesTheReceiver) {
  auto [tx, rx] = one_shot<int>();
  std::thread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(10ms);
    auto gone = std::move(tx);
  });
  // The bound lets a channel that never closes fail as TimedOut instead of hanging the test.
  EXPECT_EQ(rx.recv_for(10s).first, RecvStatus::Closed);
  dropper.join();
}

}  // namespace
}  // namespace vtl
