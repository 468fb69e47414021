// A small asynchronous task runtime: worker threads for short tasks and a separate,
// growing pool for blocking work. A task that throws ends with an error text on
// standard error (or in its handle) instead of taking the process down.
//
// Tasks are either plain functions (spawn) or coroutines (Task<T>). A coroutine task
// waits for blocking work or for a callback with co_await and gives its worker back
// meanwhile; it continues on a worker when the result arrives.
//
// Await named awaitables (`auto job = runtime.blocking(f); co_await job;`): GCC 12
// destroys some temporaries of a co_await full-expression twice.
#pragma once

#include <atomic>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "vtl/result.h"

namespace vtl::tasks {

class Runtime;
template <class T = void>
class Task;

namespace detail {

// One line on standard error for a task that threw.
void report_exception(std::exception_ptr error) noexcept;
// Continues `handle` on a worker of `runtime`; inline when the runtime takes no more work.
void resume_on_worker(Runtime& runtime, std::coroutine_handle<> handle) noexcept;

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr exception;
  bool detached = false;

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> done) noexcept {
      PromiseBase& promise = done.promise();
      if (promise.continuation) return promise.continuation;
      if (promise.detached) {
        if (promise.exception) report_exception(promise.exception);
        done.destroy();
      }
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& result) {
    value.emplace(std::forward<U>(result));
  }
  T take() {
    if (exception) std::rethrow_exception(exception);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    if (exception) std::rethrow_exception(exception);
  }
};

// Runs a blocking job and turns what it throws into the error texts of a job's result.
template <class R, class F>
Result<R> run_job(F& job) {
  try {
    if constexpr (std::is_void_v<R>) {
      job();
      return Result<void>{};
    } else {
      return Result<R>(job());
    }
  } catch (const std::exception& e) {
    return Error{std::string("blocking job failed: ") + e.what()};
  } catch (...) {
    return Error{"blocking job failed"};
  }
}

}  // namespace detail

// A lazily started coroutine: it runs when awaited, or when handed to Runtime::spawn or
// start_detached. Awaiting it answers its value (or rethrows what it threw).
template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
    return handle_;
  }
  T await_resume() { return handle_.promise().take(); }

  // The frame, for a detached run that destroys itself at its end.
  Handle release() noexcept { return std::exchange(handle_, {}); }

 private:
  friend struct detail::Promise<T>;
  explicit Task(Handle handle) : handle_(handle) {}
  Handle handle_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(Task<T>::Handle::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(Task<void>::Handle::from_promise(*this));
}
}  // namespace detail

// Runs `task` on the calling thread up to its first wait; it then goes on by itself.
// A task that never waits has finished when this returns.
void start_detached(Task<void> task);

template <class F, class R = std::invoke_result_t<F>>
class BlockingJob;
template <class T>
class Completion;
template <class T, class Start>
class Completed;

class Runtime {
 public:
  Runtime(std::size_t workers, std::size_t max_blocking);
  ~Runtime();  // lets queued work finish, then joins
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker; detached.
  void spawn(std::function<void()> task);
  void spawn(Task<void> task);
  // Runs `job` on the blocking pool; the future holds its error text if it threw.
  void spawn_blocking_raw(std::function<void()> job);

  // For threads that are not tasks: the job's result, waited for with wait().
  template <class F, class R = std::invoke_result_t<F>>
  std::future<Result<R>> spawn_blocking(F job);

  // For tasks: `co_await runtime.blocking(job)` runs the job on the blocking pool and
  // answers its Result without holding a worker meanwhile.
  template <class F>
  BlockingJob<F> blocking(F job) {
    return BlockingJob<F>(*this, std::move(job));
  }

  // For tasks: `co_await runtime.completed<T>(start)` calls start(Completion<T>) and
  // answers the value handed to the completion, or none when every copy of it was
  // dropped unanswered. The task continues on a worker.
  template <class T, class Start>
  Completed<T, Start> completed(Start start) {
    return Completed<T, Start>(*this, std::move(start), false);
  }
  // As completed, but an answer continues the task right on the answering thread,
  // inside the completion's call: no worker is woken for a step that belongs there (the
  // main thread's last step, say). A task dropped unanswered continues on a worker.
  template <class T, class Start>
  Completed<T, Start> completed_where_answered(Start start) {
    return Completed<T, Start>(*this, std::move(start), true);
  }

  // Submits to the worker queue; false once the runtime takes no more work.
  bool try_spawn(std::function<void()> task);

  static Runtime& global();  // the process's runtime, made on first use

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Waits for a blocking job from a thread that is not a task (it blocks the thread). A
// job dropped unrun (the runtime shut down) answers an error instead of throwing.
template <class R>
Result<R> wait(std::future<Result<R>>& future) {
  try {
    return future.get();
  } catch (const std::future_error&) {
    return Error{"blocking job was cancelled"};
  }
}

template <class F, class R>
std::future<Result<R>> Runtime::spawn_blocking(F job) {
  auto promise = std::make_shared<std::promise<Result<R>>>();
  auto future = promise->get_future();
  spawn_blocking_raw(
      [promise, job = std::move(job)]() mutable { promise->set_value(detail::run_job<R>(job)); });
  return future;
}

// The answering end handed to the start of Runtime::completed: the first call continues
// the task, later calls do nothing; copies share one answer.
template <class T>
class Completion {
 public:
  void operator()(T value) const { core_->answer(std::move(value)); }

 private:
  template <class, class>
  friend class Completed;
  struct Core {
    Core(Runtime* runtime, std::coroutine_handle<> handle, std::optional<T>* out,
         bool here)
        : runtime(runtime), handle(handle), out(out), here(here) {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    ~Core() {
      if (!answered.exchange(true)) detail::resume_on_worker(*runtime, handle);
    }
    void answer(T value) {
      if (answered.exchange(true)) return;
      out->emplace(std::move(value));
      if (here) {
        handle.resume();
      } else {
        detail::resume_on_worker(*runtime, handle);
      }
    }
    Runtime* runtime;
    std::coroutine_handle<> handle;
    std::optional<T>* out;
    const bool here;
    std::atomic<bool> answered{false};
  };
  explicit Completion(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

template <class T, class Start>
class [[nodiscard]] Completed {
 public:
  Completed(Runtime& runtime, Start start, bool here)
      : runtime_(&runtime), start_(std::move(start)), here_(here) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) noexcept {
    using Core = typename Completion<T>::Core;
    Completion<T> completion(std::make_shared<Core>(runtime_, awaiting, &value_, here_));
    // Off the frame first: the task may go on, and end, before `start` returns.
    Start start = std::move(start_);
    try {
      start(std::move(completion));
    } catch (...) {
      // The completion went with the unwinding: the task continues with none.
    }
  }
  std::optional<T> await_resume() { return std::move(value_); }

 private:
  Runtime* runtime_;
  Start start_;
  bool here_;
  std::optional<T> value_;
};

// A blocking job awaited through a completion: answered when the job has run, or
// "cancelled" when the pool dropped it unrun (or could not take it).
template <class F, class R>
class [[nodiscard]] BlockingJob {
 public:
  BlockingJob(Runtime& runtime, F job)
      : answered_(runtime, Start{&runtime, std::move(job)}, false) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) noexcept {
    answered_.await_suspend(awaiting);
  }
  Result<R> await_resume() {
    std::optional<Result<R>> result = answered_.await_resume();
    if (!result) return Error{"blocking job was cancelled"};
    return std::move(*result);
  }

 private:
  struct Start {
    Runtime* runtime;
    F job;
    void operator()(Completion<Result<R>> done) {
      runtime->spawn_blocking_raw([done = std::move(done), job = std::move(job)]() mutable {
        done(detail::run_job<R>(job));
      });
    }
  };
  Completed<Result<R>, Start> answered_;
};

}  // namespace vtl::tasks
