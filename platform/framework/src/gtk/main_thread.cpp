#include "main_thread.h"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

namespace vtl::fw::gtk {
namespace {

std::atomic<bool> g_claimed{false};
std::thread::id g_main_id;
std::atomic<bool> g_ended{false};

// Tasks posted from any thread, run in order by one source a batch: a burst of posts
// wakes the loop once and costs one dispatch, not one each. Never destroyed, like the
// loop's own sources, so nothing posted runs its destructors at exit.
struct Posted {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;
};
Posted& posted() {
  static Posted* const queue = new Posted;
  return *queue;
}

gboolean run_posted(gpointer) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(posted().mutex);
    batch.swap(posted().tasks);
    posted().scheduled = false;  // what is posted from now on comes in the next batch
  }
  for (std::function<void()>& task : batch) {
    try {
      task();
    } catch (...) {
      // No exception may unwind through the main loop.
    }
    task = nullptr;  // its captures go before the next task runs
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void MainThread::claim() {
  g_main_id = std::this_thread::get_id();
  g_claimed = true;
}

bool MainThread::is_current() {
  return g_claimed && std::this_thread::get_id() == g_main_id;
}

void MainThread::mark_ended() {
  g_ended = true;
}

bool MainThread::ended() {
  return g_ended;
}

Status MainThread::post(std::function<void()> task) {
  if (g_ended) return Error{"the event loop has ended"};
  bool schedule = false;
  {
    std::lock_guard lock(posted().mutex);
    posted().tasks.push_back(std::move(task));
    schedule = !std::exchange(posted().scheduled, true);
  }
  // g_idle_add_full rather than g_main_context_invoke: the latter runs inline when
  // the caller already owns the context, which would break the ordering of posts.
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, nullptr, nullptr);
  return {};
}

}  // namespace vtl::fw::gtk
