// A small asynchronous task runtime: worker threads for short tasks and a separate,
// growing pool for blocking work. A task that throws ends with an error text on
// standard error (or in its handle) instead of taking the process down.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "vtl/result.h"

namespace vtl::tasks {

class Runtime {
 public:
  Runtime(std::size_t workers, std::size_t max_blocking);
  ~Runtime();  // lets queued work finish, then joins
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker; detached.
  void spawn(std::function<void()> task);
  // Runs `job` on the blocking pool; the future holds its error text if it threw.
  void spawn_blocking_raw(std::function<void()> job);

  template <class F, class R = std::invoke_result_t<F>>
  std::future<Result<R>> spawn_blocking(F job);

  static Runtime& global();  // the process's runtime, made on first use

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Waits for a blocking job from a task (or any thread). A job dropped unrun (the runtime
// shut down) answers an error instead of throwing.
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
  spawn_blocking_raw([promise, job = std::move(job)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        job();
        promise->set_value(Result<void>{});
      } else {
        promise->set_value(Result<R>(job()));
      }
    } catch (const std::exception& e) {
      promise->set_value(Error{std::string("blocking job failed: ") + e.what()});
    } catch (...) {
      promise->set_value(Error{"blocking job failed"});
    }
  });
  return future;
}

}  // namespace vtl::tasks
