// A task's hop to the main thread that does not hold its worker.
#pragma once

#include <type_traits>
#include <utility>

#include "vtl/fw/app.h"
#include "vtl/tasks.h"

namespace vtl::desktop {

// `auto asked = on_main_thread(app, query); co_await asked;`: runs `query` on the main thread and
// answers its result. The task goes on from there on the main thread, so whatever follows
// must not block (answering the page is fine: its reply goes out from the main thread
// anyway); hand blocking work on with Runtime::blocking. None when the main thread could not
// be reached or dropped the query unrun; the task then goes on on a worker.
template <class F, class R = std::invoke_result_t<F&>>
auto on_main_thread(fw::AppHandle app, F query) {
  return tasks::Runtime::global().completed_where_answered<R>(
      [app = std::move(app), query = std::move(query)](tasks::Completion<R> done) mutable {
        if (!app) return;
        (void)app->run_on_main_thread(
            [query = std::move(query), done = std::move(done)]() mutable { done(query()); });
      });
}

}  // namespace vtl::desktop
