#include "main_thread.h"

#include <glib.h>

#include <atomic>

// GLib hands a posted task over through its own futex-based locks, which
// ThreadSanitizer cannot see; the hand-over is told to it instead.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define VTL_TSAN_ACQUIRE(p) __tsan_acquire(p)
#define VTL_TSAN_RELEASE(p) __tsan_release(p)
#else
#define VTL_TSAN_ACQUIRE(p) ((void)(p))
#define VTL_TSAN_RELEASE(p) ((void)(p))
#endif

namespace vtl::fw::gtk {
namespace {

std::atomic<bool> g_claimed{false};
std::thread::id g_main_id;
std::atomic<bool> g_ended{false};

gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  VTL_TSAN_ACQUIRE(task);
  try {
    (*task)();
  } catch (...) {
    // No exception may unwind through the main loop.
  }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  VTL_TSAN_ACQUIRE(data);
  delete static_cast<std::function<void()>*>(data);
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
  auto* heap = new std::function<void()>(std::move(task));
  VTL_TSAN_RELEASE(heap);
  // g_idle_add_full rather than g_main_context_invoke: the latter runs inline when
  // the caller already owns the context, which would break the ordering of posts.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, heap, free_task);
  return {};
}

}  // namespace vtl::fw::gtk
