// A task's hop to the main thread that does not hold its worker.
#pragma once

#include <type_traits>
#include <utility>

#include "vtl/fw/app.h"
#include "vtl/tasks.h"

namespace vtl::desktop {

// `auto asked = on_main_thread(app, query); co_await asked;`: runs `query` on the main thread and
// answers its result; the task continues on a worker. None when the main thread could not be
// reached or dropped the query unrun.
template <class F, class R = std::invoke_result_t<F&>>
auto on_main_thread(fw::AppHandle app, F query) {
  return tasks::Runtime::global().completed<R>(
      [app = std::move(app), query = std::move(query)](tasks::Completion<R> done) mutable {
        if (!app) return;
        (void)app->run_on_main_thread(
            [query = std::move(query), done = std::move(done)]() mutable { done(query()); });
      });
}

}  // namespace vtl::desktop
