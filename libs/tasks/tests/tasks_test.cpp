/*
 * Exercises the runtime's workers and its separate blocking pool with plain callables, futures and
 * coroutines. Tests that read counters after the runtime's scope has ended rely on its destructor
 * to finish queued work, so those counters are declared outside that scope. Tests that keep the
 * runtime alive wait on futures, latches or the Gate instead, because their tasks refer to locals
 * of the test body. The constructor takes the number of workers and then the limit of the blocking
 * pool, and many tests pick small numbers so that a scheduling mistake shows up as a hang or a
 * wrong count.
 */
#include "vtl/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vtl::tasks {
namespace {

TEST(Runtime, DestructorDrainsQueuedTasksAndTheirFollowUps) {
  std::atomic<int> done = 0;
  {
    Runtime runtime(2, 2);
    for (int i = 0; i < 200; ++i) {
      runtime.spawn([&runtime, &done] {
        // Work handed on while draining still runs before the destructor returns.
        runtime.spawn_blocking_raw([&done] { ++done; });
        ++done;
      });
    }
  }
  // Each of the 200 tasks counts once itself and once through the job it hands on: 200 + 200.
  EXPECT_EQ(done.load(), 400);
}

TEST(Runtime, AThrowingTaskReportsOneLineAndTheRuntimeKeepsGoing) {
  testing::internal::CaptureStderr();
  std::atomic<int> after = 0;
  {
    // With one worker and at most one blocking thread, the two counting tasks queue behind the
    // throwing ones, so they run only if a throw does not put its pool out of service.
    Runtime runtime(1, 1);
    runtime.spawn([] { throw std::runtime_error("boom"); });
    // An int is no std::exception and has no what(), so the report falls back to a fixed text.
    runtime.spawn([] { throw 7; });
    runtime.spawn_blocking_raw([] { throw std::logic_error("raw"); });
    runtime.spawn([&after] { ++after; });
    runtime.spawn_blocking_raw([&after] { ++after; });
  }
  // Read after the runtime is gone, when every task has run and reported.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(after.load(), 2);
  EXPECT_NE(err.find("task failed: boom\n"), std::string::npos) << err;
  EXPECT_NE(err.find("task failed: unknown exception\n"), std::string::npos) << err;
  EXPECT_NE(err.find("task failed: raw\n"), std::string::npos) << err;
}

TEST(Runtime, SpawnBlockingCarriesValuesAndErrors) {
  Runtime runtime(1, 2);
  auto value = runtime.spawn_blocking([] { return std::string("answer"); });
  auto nothing = runtime.spawn_blocking([] {});
  // The lambda only throws, so the return type is spelled out; deduction would make it void.
  auto thrown = runtime.spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); });
  auto odd = runtime.spawn_blocking([]() -> int { throw 1; });

  auto got = wait(value);
  // ASSERT stops the test here, because the next line dereferences a result that holds a value
  // only when it is ok.
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, "answer");
  EXPECT_TRUE(wait(nothing).ok());
  EXPECT_EQ(wait(thrown).error(), "blocking job failed: disk gone");
  EXPECT_EQ(wait(odd).error(), "blocking job failed");
}

TEST(Runtime, WaitOnAJobThatNeverRanIsAnError) {
  std::future<Result<int>> future;
  {
    // A promise destroyed without an answer leaves a broken_promise error in its future. wait()
    // has to turn that exception into an error text.
    std::promise<Result<int>> dropped;
    future = dropped.get_future();
  }
  EXPECT_EQ(wait(future).error(), "blocking job was cancelled");
}

TEST(Runtime, TasksWaitingOnBlockingJobsDoNotStarveTheBlockingPool) {
  // Every worker blocks on a job, and the jobs only finish once all of them run at the same
  // time: that needs a blocking pool apart from the workers that grows on demand.
  constexpr int kWorkers = 3;
  Runtime runtime(kWorkers, 8);
  std::latch all_running(kWorkers);
  std::atomic<int> finished = 0;
  std::latch tasks_done(kWorkers);
  for (int i = 0; i < kWorkers; ++i) {
    runtime.spawn([&] {
      auto job = runtime.spawn_blocking([&] {
        // Holds each blocking thread until the third job arrives; with fewer than three threads
        // none would get past.
        all_running.arrive_and_wait();
        return 1;
      });
      // Added before the count down, so the sum is complete once tasks_done opens. A failed job
      // adds 0 and leaves the sum below 3.
      finished += wait(job).value_or(0);
      tasks_done.count_down();
    });
  }
  tasks_done.wait();
  EXPECT_EQ(finished.load(), kWorkers);
}

TEST(Runtime, BlockingPoolGrowsUpToItsLimitOnly) {
  constexpr int kMax = 3;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  {
    Runtime runtime(1, kMax);
    std::latch gate(kMax);  // the first kMax jobs need kMax threads at once
    for (int i = 0; i < 4 * kMax; ++i) {
      runtime.spawn_blocking_raw([&, i] {
        // Jobs 0 to 2 meet at the gate, which forces three threads into being. Jobs 3 to 11 pass
        // it by, and a fourth thread serving one of them would show up as a fourth id.
        if (i < kMax) gate.arrive_and_wait();
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      });
    }
  }
  EXPECT_EQ(threads.size(), static_cast<size_t>(kMax));
}

TEST(Runtime, SpawningFromManyThreadsAtOnce) {
  std::atomic<int> tasks = 0;
  std::atomic<int> jobs = 0;
  {
    Runtime runtime(4, 4);
    std::vector<std::thread> spawners;
    for (int t = 0; t < 8; ++t) {
      spawners.emplace_back([&] {
        for (int i = 0; i < 500; ++i) runtime.spawn([&] { ++tasks; });
        for (int i = 0; i < 50; ++i) {
          auto future = runtime.spawn_blocking([&] { return ++jobs; });
          // Each spawner waits for its job before the next one, so at most eight are outstanding,
          // twice what the pool of four can run at once.
          EXPECT_TRUE(wait(future).ok());
        }
      });
    }
    // The spawners end before the runtime does, so no spawn can overlap its destructor.
    for (auto& spawner : spawners) spawner.join();
  }
  EXPECT_EQ(tasks.load(), 8 * 500);
  EXPECT_EQ(jobs.load(), 8 * 50);
}

// A job queued while the only free thread takes a long one still runs: a thread that
// was watching the queue hands the rest on before it starts its own job.
TEST(Runtime, AJobBehindALongOneRunsOnAnotherWorker) {
  Runtime runtime(2, 1);
  for (int round = 0; round < 20; ++round) {
    std::promise<void> quick_ran;
    runtime.spawn([&quick_ran] { quick_ran.set_value(); });
    quick_ran.get_future().wait();  // its worker now watches the queue for a moment
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> next_ran;
    // Captures its own copy of the shared future, which keeps the shared state alive if this task
    // is still leaving wait() when the round's promise is destroyed.
    runtime.spawn([released] { released.wait(); });
    runtime.spawn([&next_ran] { next_ran.set_value(); });
    // The long task occupies one of the two workers until release is set below, so this one
    // depends on the other. The time limit turns a stuck task into a failed check that names the
    // round.
    EXPECT_EQ(next_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "round " << round;
    release.set_value();
  }
}

// A gate that blocking jobs wait at until the test opens it.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // The test and the jobs sleep on the same condition variable, so all are woken: notify_one
    // could pick another job and leave wait_for_waiters() asleep.
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void wait_for_waiters(int count) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return waiting_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  // Counts arrivals and is never lowered, so jobs that have already gone through still count as
  // waiters.
  int waiting_ = 0;
  // Never set back to false, so a job that arrives after open() goes straight through.
  bool open_ = false;
};

Task<int> wait_at_gate(Runtime& runtime, Gate& gate, std::atomic<int>& done) {
  auto job = runtime.blocking([&gate] {
    gate.pass();
    return 1;
  });
  Result<int> got = co_await job;
  done += got.value_or(0);
  co_return got.value_or(0);
}

// Taken by value, the inner task moves into this coroutine's frame and does not refer to a
// temporary of the spawning loop. The latch counts down after the sum is updated, so the test
// reads a full sum.
Task<void> run_and_count(Task<int> inner, std::atomic<int>& sum, std::latch& finished) {
  sum += co_await std::move(inner);
  finished.count_down();
}

TEST(Runtime, WaitingTasksGiveTheirWorkersBack) {
  // One worker, many tasks waiting for blocking jobs at once: a task spawned after them
  // still runs while all of them wait.
  constexpr int kWaits = 16;
  Runtime runtime(1, kWaits);
  Gate gate;
  std::atomic<int> done = 0;
  std::atomic<int> sum = 0;
  std::latch finished(kWaits);
  for (int i = 0; i < kWaits; ++i) {
    runtime.spawn(run_and_count(wait_at_gate(runtime, gate, done), sum, finished));
  }
  // Sixteen jobs at the gate mean that all sixteen coroutines have run on the single worker, so
  // none of them kept it while waiting.
  gate.wait_for_waiters(kWaits);
  std::promise<bool> instant;
  runtime.spawn([&] { instant.set_value(true); });
  EXPECT_TRUE(instant.get_future().get());
  EXPECT_EQ(done.load(), 0);  // every wait is still pending
  gate.open();
  finished.wait();
  EXPECT_EQ(sum.load(), kWaits);
}

Task<void> blocking_answers(Runtime& runtime, std::vector<std::string>& out, std::latch& finished) {
  auto value = runtime.blocking([] { return std::string("answer"); });
  Result<std::string> got = co_await value;
  out.push_back(got.ok() ? *got : got.error());
  auto nothing = runtime.blocking([] {});
  Result<void> done = co_await nothing;
  out.push_back(done.ok() ? "ok" : done.error());
  auto thrown = runtime.blocking([]() -> int { throw std::runtime_error("disk gone"); });
  out.push_back((co_await thrown).error());
  auto odd = runtime.blocking([]() -> int { throw 1; });
  out.push_back((co_await odd).error());
  finished.count_down();
}

TEST(Runtime, AwaitedBlockingJobsKeepTheirValuesAndErrorTexts) {
  Runtime runtime(1, 2);
  std::vector<std::string> out;
  std::latch finished(1);
  runtime.spawn(blocking_answers(runtime, out, finished));
  // The coroutine's count_down() synchronizes with this wait, so out can be read here without a
  // lock.
  finished.wait();
  EXPECT_EQ(out, (std::vector<std::string>{"answer", "ok", "blocking job failed: disk gone",
                                           "blocking job failed"}));
}

// What await_completion() saw, sent back through a promise so that the checks run on the test's
// thread.
struct Continued {
  std::optional<int> value;
  std::thread::id started;    // a worker: the task was spawned
  std::thread::id continued;  // where the task went on after the wait
};

Task<void> await_completion(Runtime& runtime, bool here,
                            std::function<void(Completion<int>)> start,
                            std::promise<Continued>& answer) {
  Continued out;
  out.started = std::this_thread::get_id();
  // Both branches hand start a completion and wait for an optional int. They differ in the thread
  // that may carry the coroutine on, which is why the id is taken again after the wait.
  if (here) {
    auto answered = runtime.completed_where_answered<int>(std::move(start));
    out.value = co_await answered;
  } else {
    auto answered = runtime.completed<int>(std::move(start));
    out.value = co_await answered;
  }
  out.continued = std::this_thread::get_id();
  answer.set_value(out);
}

TEST(Runtime, ACompletionAnswersOnceOrNoneWhenDropped) {
  Runtime runtime(1, 1);
  enum class Where { Worker, Answerer };
  struct Case {
    const char* name;
    std::function<void(Completion<int>)> start;
    std::optional<int> expected;
    Where where_answered;  // where completed_where_answered goes on
  };
  std::vector<std::thread> threads;
  std::mutex answerers_mutex;
  std::set<std::thread::id> answerers;
  const Case cases[] = {
      {"answered later from another thread",
       [&](Completion<int> done) {
         // The thread keeps its own copy of the completion, so the start can return before the
         // answer. It records its id before done(7), since that call may carry the coroutine on
         // and let the test look the id up.
         threads.emplace_back([done, &answerers, &answerers_mutex] {
           {
             std::lock_guard lock(answerers_mutex);
             answerers.insert(std::this_thread::get_id());
           }
           done(7);
           done(8);  // later answers do nothing
         });
       },
       7, Where::Answerer},
      {"answered before the start returns", [](Completion<int> done) { done(3); }, 3,
       Where::Worker},
      {"dropped unanswered", [](Completion<int>) {}, std::nullopt, Where::Worker},
      {"dropped unanswered on another thread",
       [&threads](Completion<int> done) { threads.emplace_back([done] { (void)done; }); },
       std::nullopt, Where::Worker},
      {"the start throws", [](Completion<int>) { throw std::runtime_error("no"); }, std::nullopt,
       Where::Worker},
  };
  for (bool here : {false, true}) {
    for (const Case& c : cases) {
      std::promise<Continued> answer;
      runtime.spawn(await_completion(runtime, here, c.start, answer));
      Continued got = answer.get_future().get();
      EXPECT_EQ(got.value, c.expected) << c.name;
      // A drop on another thread is not an answer, so even with here set the coroutine is then
      // expected back on the worker.
      if (here && c.where_answered == Where::Answerer) {
        std::lock_guard lock(answerers_mutex);
        EXPECT_TRUE(answerers.contains(got.continued)) << c.name << ": not on the answerer";
      } else {
        EXPECT_EQ(got.continued, got.started) << c.name << ": not on the one worker";
      }
    }
  }
  // Destroying a std::thread that is still joinable would terminate the program.
  for (auto& thread : threads) thread.join();
}

Task<void> throws_after_a_wait(Runtime& runtime) {
  auto job = runtime.blocking([] {});
  (void)co_await job;
  throw std::runtime_error("late boom");
}

TEST(Runtime, ACoroutineTaskThatThrowsReportsOneLine) {
  testing::internal::CaptureStderr();
  {
    Runtime runtime(1, 1);
    // Nothing waits for this task but the destructor, which has to see the coroutine through its
    // blocking job for the report to appear.
    runtime.spawn(throws_after_a_wait(runtime));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("task failed: late boom\n"), std::string::npos) << err;
}

TEST(Runtime, GlobalIsOneSharedRuntime) {
  Runtime* first = nullptr;
  Runtime* second = nullptr;
  // Two threads ask at the same time, so even a first use from both sides has to settle on one
  // instance.
  std::thread a([&] { first = &Runtime::global(); });
  std::thread b([&] { second = &Runtime::global(); });
  a.join();
  b.join();
  EXPECT_EQ(first, second);
  std::promise<int> ran;
  auto result = ran.get_future();
  Runtime::global().spawn([&] {
    auto job = Runtime::global().spawn_blocking([] { return 5; });
    ran.set_value(wait(job).value_or(0));
  });
  EXPECT_EQ(result.get(), 5);
}

}  // namespace
}  // namespace vtl::tasks
