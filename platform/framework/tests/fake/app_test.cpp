/*
 * Exercises the application double by itself: its queue of main-thread tasks, the exit protocol,
 * second instances, the menu and the state that windows share. Queued tasks wait until the test
 * pumps them with run_pending or run_pending_for, so the thread of the test plays the main thread.
 * Tests that need callbacks of their own fill in an AppSpec and create a separate app from it; the
 * others use the fixture's app_.
 */
#include <atomic>
#include <thread>

#include "fixture.h"

namespace vtl::fw::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(FakeAppTest, TasksPostedFromAnotherThreadRunOnTheMainThread) {
  std::atomic<bool> on_main = false;
  std::thread worker([&] {
    EXPECT_FALSE(app_->is_main_thread());
    EXPECT_TRUE(app_->run_on_main_thread([&] { on_main = app_->is_main_thread(); }).ok());
  });
  // Waits before the join, because the worker posts at a moment of its own choosing and ten
  // seconds leave it time to do so. The result is the number of tasks run.
  EXPECT_EQ(app_->run_pending_for(10s), 1u);
  worker.join();
  EXPECT_TRUE(on_main);
  EXPECT_EQ(app_->run_pending_for(1ms), 0u);
}

TEST_F(FakeAppTest, RunPendingAlsoRunsWhatTasksQueue) {
  std::vector<int> order;
  ASSERT_TRUE(app_->run_on_main_thread([&] {
                    order.push_back(1);
                    // Queued from inside a running task, so it lands behind the 2 that was posted
                    // before the pump began. The one run_pending call below therefore runs and
                    // counts three tasks.
                    EXPECT_TRUE(app_->run_on_main_thread([&] { order.push_back(3); }).ok());
                  })
                  .ok());
  ASSERT_TRUE(app_->run_on_main_thread([&] { order.push_back(2); }).ok());
  EXPECT_EQ(app_->run_pending(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(FakeAppTest, NothingIsPostedOnceTheLoopHasEnded) {
  app_->stop_loop();
  Status s = app_->run_on_main_thread([] {});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "The event loop has ended");
}

TEST_F(FakeAppTest, ExitWithACodeUnlessPrevented) {
  std::vector<std::pair<RunEvent::Kind, std::optional<int>>> events;
  // The handler captures this by reference, so flipping it later changes how the same handler
  // treats the next request.
  bool veto = true;
  app_->set_run_event_handler([&](const AppHandle&, const RunEvent& e) {
    events.emplace_back(e.kind, e.exit_code);
    if (e.kind == RunEvent::Kind::ExitRequested && veto) e.prevent_exit();
  });
  // True means the handler prevented the exit; with the veto lifted the same call gives false.
  EXPECT_TRUE(app_->request_exit(std::nullopt));
  app_->exit(3);
  veto = false;
  EXPECT_FALSE(app_->request_exit(5));  // a request alone ends nothing
  app_->exit(7);
  app_->exit(8);  // after the end: requested again, but Exit comes once
  using K = RunEvent::Kind;
  EXPECT_EQ(events, (std::vector<std::pair<K, std::optional<int>>>{{K::ExitRequested, std::nullopt},
                                                                   {K::ExitRequested, 3},
                                                                   {K::ExitRequested, 5},
                                                                   {K::ExitRequested, 7},
                                                                   {K::Exit, 7},
                                                                   {K::ExitRequested, 8}}));
  // Only codes given to exit() are listed here, vetoed or not. The nullopt and the 5 went through
  // request_exit, so they reach the handler but not this list.
  EXPECT_EQ(app_->exit_requests(), (std::vector<int>{3, 7, 8}));
}

TEST(FakeApp, SecondInstanceIsHeardOnAnotherThread) {
  std::thread::id heard;
  std::vector<std::string> args_seen;
  AppSpec spec;
  spec.single_instance = [&](const AppHandle& app, std::vector<std::string> args, std::string cwd) {
    heard = std::this_thread::get_id();
    EXPECT_TRUE(app);
    args_seen = std::move(args);
    args_seen.push_back(cwd);
  };
  auto app = FakeApp::create(std::move(spec));
  app->second_instance({"vortle", "--x"}, "/home");
  // A default id belongs to no thread, so this check proves that the callback ran at all and the
  // next one that it ran elsewhere.
  EXPECT_NE(heard, std::thread::id());
  EXPECT_NE(heard, std::this_thread::get_id());
  EXPECT_EQ(args_seen, (std::vector<std::string>{"vortle", "--x", "/home"}));
}

TEST(FakeApp, MenuIsBuiltOnceAndClicksReachTheHandler) {
  int builds = 0;
  std::vector<std::string> clicks;
  AppSpec spec;
  spec.menu = [&](const AppHandle&) -> Result<Menu> {
    ++builds;
    return Menu{{Submenu{"File", {MenuItem::custom("reload", "Reload")}}}};
  };
  spec.on_menu_event = [&](const AppHandle&, const std::string& id) { clicks.push_back(id); };
  auto app = FakeApp::create(std::move(spec));
  ASSERT_TRUE(app->menu());
  EXPECT_EQ(app->menu()->submenus.at(0).items.at(0).id, "reload");
  app->menu_click("reload");
  // Still one after creation, two reads of menu() and a click.
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(clicks, std::vector<std::string>{"reload"});
}

TEST_F(FakeAppTest, ApplicationWideStateIsShared) {
  auto a = open("a");
  auto b = open("b");
  ASSERT_TRUE(a->set_badge_label("3").ok());
  EXPECT_EQ(app_->badge(), "3");
  ASSERT_TRUE(b->set_badge_label(std::nullopt).ok());
  EXPECT_EQ(app_->badge(), std::nullopt);

  ASSERT_TRUE(app_->set_theme(Theme::Dark).ok());
  ASSERT_TRUE(app_->set_theme(std::nullopt).ok());
  EXPECT_EQ(app_->theme(), std::nullopt);
  // Going back to nullopt counts as a change too.
  EXPECT_EQ(app_->theme_changes(), 2);

  Monitor m{"DP-1", {0, 0}, {2560, 1400}, 2.0};
  app_->set_monitors(m, {m});
  EXPECT_EQ(app_->primary_monitor().value()->name, "DP-1");
  app_->fail_monitors("no screen");
  EXPECT_EQ(app_->monitors().error(), "no screen");
}

}  // namespace
}  // namespace vtl::fw::testing
