// Carrying calls over to the GTK main thread (the thread that built the application).
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "vtl/result.h"

namespace vtl::fw::gtk {

class MainThread {
 public:
  // Records the calling thread as the main thread.
  static void claim();
  static bool is_current();
  // After the loop has ended nothing more is carried out there.
  static void mark_ended();
  static bool ended();

  // Queues `task` on the default main context. Fails once the loop has ended.
  static Status post(std::function<void()> task);

  // Runs `fn` on the main thread and answers its result: inline when called there,
  // otherwise waits for it. `fn` must answer a Result.
  template <class F, class R = std::invoke_result_t<F>>
  static R call(F fn) {
    if (is_current()) return fn();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    Status posted = post([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); });
    if (!posted.ok()) return R(Error{posted.error()});
    try {
      return future.get();
    } catch (const std::future_error&) {  // the task was dropped unrun
      return R(Error{"the event loop has ended"});
    }
  }
};

}  // namespace vtl::fw::gtk
