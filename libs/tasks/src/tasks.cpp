#include "vtl/tasks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vtl::tasks {
namespace {

void report_failure(const char* what) {
  // One write per line, so lines of tasks failing at the same time never interleave.
  const std::string line = std::string("task failed: ") + what + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void run_guarded(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    report_failure(e.what());
  } catch (...) {
    report_failure("unknown exception");
  }
}

// A queue served by up to `max_threads` threads, started on demand. With `spin`, a
// thread that runs out of work watches the queue for a moment before it sleeps: in a
// burst of short jobs the next one is often microseconds away, and waking a sleeping
// thread for each costs far more than the job.
class Pool {
 public:
  Pool(std::size_t max_threads, bool spin)
      : max_threads_(std::max<std::size_t>(1, max_threads)), spin_(spin) {}

  void start_all() {
    std::lock_guard lock(mutex_);
    while (threads_.size() < max_threads_) threads_.emplace_back([this] { loop(); });
  }

  // Work submitted after the pool stopped is dropped; a waiter on its result sees it
  // cancelled.
  bool submit(std::function<void()>& job) {
    std::unique_lock lock(mutex_);
    if (stopped_) return false;
    queue_.push_back(std::move(job));
    queued_.store(queue_.size(), std::memory_order_release);
    if (spin_) {
      last_submit_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                         std::memory_order_relaxed);
    }
    if (idle_ + spinning_ < queue_.size() && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { loop(); });
        return true;
      } catch (...) {
        // Out of threads: the job waits for a busy one, unless there is none at all.
        if (threads_.empty()) {
          job = std::move(queue_.back());
          queue_.pop_back();
          queued_.store(queue_.size(), std::memory_order_release);
          throw;
        }
      }
    }
    // One thread woken at a time from here: it wakes the next itself if work is left
    // when it starts a job, so a burst costs the submitter one wake, not one a job.
    const bool wake = woken_ == 0 && should_wake();
    // Woken after the unlock, the worker does not wake only to wait for the lock.
    lock.unlock();
    if (wake) cv_.notify_one();
    return true;
  }

  // Lets queued work (including work it submits meanwhile) finish, then joins.
  void stop() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    cv_.notify_all();
    while (!threads_.empty()) {
      std::thread thread = std::move(threads_.back());
      threads_.pop_back();
      lock.unlock();
      thread.join();
      lock.lock();
    }
    stopped_ = true;
  }

 private:
  // Under the lock: whether queued work needs one more sleeping thread. A spinning
  // thread takes a job without being woken, and one already woken is on its way: each
  // further wake would cost a system call for nothing.
  bool should_wake() {
    if (spinning_ > 0 || idle_ <= woken_ || queue_.size() <= woken_) return false;
    ++woken_;
    return true;
  }

  // Returns with the lock held. Watches until work comes, or until neither this thread
  // ran a job nor anyone submitted one for kSpin: the watch lasts as long as the burst.
  void spin(std::unique_lock<std::mutex>& lock) {
    ++spinning_;
    lock.unlock();
    const auto started = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto span = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kSpin);
    while (queued_.load(std::memory_order_acquire) == 0) {
      const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      const auto last = std::max(started, last_submit_.load(std::memory_order_relaxed));
      if (now - last >= span.count()) break;
      for (int i = 0; i < 64; ++i) pause();
    }
    // The submitter that stored the work may still hold the lock: waiting for it here
    // rather than asleep in lock() spares its unlock a system call to wake this thread.
    while (!lock.try_lock()) pause();
    --spinning_;
  }

  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      if (spin_ && queue_.empty() && !stopping_ && spinning_ < kSpinners) spin(lock);
      if (queue_.empty()) {
        ++idle_;
        while (queue_.empty() && !stopping_) {
          cv_.wait(lock);
          if (woken_ > 0) --woken_;  // each return takes one wake, however it came
        }
        --idle_;
        if (queue_.empty()) return;  // stopping, and nothing left to do
      }
      {
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_release);
        // More work and nobody watching for it: another thread takes it, should this
        // job run long.
        const bool wake = should_wake();
        lock.unlock();
        if (wake) cv_.notify_one();
        run_guarded(job);
      }  // the job's captures are released outside the lock
      lock.lock();
    }
  }

  static constexpr std::chrono::microseconds kSpin{400};
  // One thread watches while the others sleep: more cost processor time, and measured
  // no faster.
  static constexpr std::size_t kSpinners = 1;

  const std::size_t max_threads_;
  const bool spin_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::atomic<std::size_t> queued_{0};  // queue_.size(), for spinning threads
  std::atomic<std::chrono::steady_clock::rep> last_submit_{0};  // for spinning threads
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t spinning_ = 0;
  std::size_t woken_ = 0;  // notified, not yet running
  bool stopping_ = false;
  bool stopped_ = false;
};

}  // namespace

struct Runtime::Impl {
  Impl(std::size_t workers, std::size_t max_blocking)
      : tasks(workers, true), blocking(max_blocking, false) {}
  Pool tasks;
  Pool blocking;
};

Runtime::Runtime(std::size_t workers, std::size_t max_blocking)
    : impl_(std::make_unique<Impl>(workers, max_blocking)) {
  impl_->tasks.start_all();
}

Runtime::~Runtime() {
  // Tasks first: they may still hand work to the blocking pool while they drain.
  impl_->tasks.stop();
  impl_->blocking.stop();
}

void Runtime::spawn(std::function<void()> task) {
  (void)impl_->tasks.submit(task);
}

bool Runtime::try_spawn(std::function<void()> task) {
  return impl_->tasks.submit(task);
}

void Runtime::spawn(Task<void> task) {
  // Owns the frame until it runs, so a task dropped unrun is destroyed, not leaked.
  struct Frame {
    explicit Frame(Task<void>::Handle handle) : handle(handle) {}
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame() {
      if (handle) handle.destroy();
    }
    Task<void>::Handle handle;
  };
  auto frame = std::make_shared<Frame>(task.release());
  frame->handle.promise().detached = true;
  spawn([frame] { std::exchange(frame->handle, {}).resume(); });
}

void Runtime::spawn_blocking_raw(std::function<void()> job) {
  (void)impl_->blocking.submit(job);
}

void start_detached(Task<void> task) {
  Task<void>::Handle handle = task.release();
  handle.promise().detached = true;
  handle.resume();
}

namespace detail {

void report_exception(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    report_failure(e.what());
  } catch (...) {
    report_failure("unknown exception");
  }
}

void resume_on_worker(Runtime& runtime, std::coroutine_handle<> handle) noexcept {
  bool queued = false;
  try {
    queued = runtime.try_spawn([handle] { handle.resume(); });
  } catch (...) {
  }
  if (!queued) handle.resume();
}

}  // namespace detail

Runtime& Runtime::global() {
  // Never destroyed: joining at exit could wait forever on a thread blocked in a platform call.
  static Runtime* const runtime = new Runtime(4, 64);
  return *runtime;
}

}  // namespace vtl::tasks
