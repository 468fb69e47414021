// Page hooks and modal alerts of the native layer's test double: hooks are kept per
// fake view, alerts are recorded and answered from a queue.
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "vtl/native/alert.h"
#include "vtl/native/testing/webkit_tweaks_fake.h"
#include "vtl/native/webkit_tweaks.h"

namespace vtl::native {

namespace {

// Hooks, refusals and marks are keyed by the raw view handle, which is not owned; entries stay
// until they are removed or reset. Alerts and their answers belong to no view.
struct State {
  std::mutex mutex;
  std::map<void*, PageHooks> hooks;
  std::set<void*> refused;
  std::set<void*> marked;
  std::deque<AlertAnswer> answers;
  std::vector<Alert> alerts;
};

State& state() {
  static State s;
  return s;
}

// A copy, so the hook runs without the lock (it may run an alert).
std::optional<PageHooks> hooks_of(fw::NativeWebView view) {
  std::lock_guard lock(state().mutex);
  auto it = state().hooks.find(view.handle);
  if (it == state().hooks.end()) return std::nullopt;
  return it->second;
}

}  // namespace

bool install_page_hooks(fw::NativeWebView view, PageHooks hooks) {
  std::lock_guard lock(state().mutex);
  // A refusal stops only later installs; hooks already stored for the view stay active.
  if (view.handle == nullptr || state().refused.contains(view.handle)) return false;
  // A second install replaces the whole set, so hooks left empty in the new one are gone.
  state().hooks[view.handle] = std::move(hooks);
  return true;
}

void set_close_with_page_mark(fw::NativeWebView view) {
  std::lock_guard lock(state().mutex);
  // A null handle is not stored, so asking for its mark gives false.
  if (view.handle) state().marked.insert(view.handle);
}

bool has_close_with_page_mark(fw::NativeWebView view) {
  std::lock_guard lock(state().mutex);
  return state().marked.contains(view.handle);
}

AlertAnswer run_modal_alert(const Alert& alert) {
  std::lock_guard lock(state().mutex);
  state().alerts.push_back(alert);
  // Answers are used in queue order, one per alert. With A and B queued, three alerts get A, B and
  // then a default `AlertAnswer`.
  if (state().answers.empty()) return AlertAnswer{};
  AlertAnswer answer = std::move(state().answers.front());
  state().answers.pop_front();
  return answer;
}

namespace testing {

bool fake_has_page_hooks(fw::NativeWebView view) {
  // Tells whether a set was installed, even one whose hooks are all empty.
  return hooks_of(view).has_value();
}

void fake_refuse_page_hooks(fw::NativeWebView view, bool refuse) {
  std::lock_guard lock(state().mutex);
  if (refuse) {
    state().refused.insert(view.handle);
  } else {
    state().refused.erase(view.handle);
  }
}

bool fake_request_pointer_lock(fw::NativeWebView view) {
  auto hooks = hooks_of(view);
  if (!hooks) return false;
  // The hook is optional here: true means that a set is installed, not that anything ran.
  if (hooks->pointer_lock_requested) hooks->pointer_lock_requested();
  return true;
}

bool fake_lose_pointer_lock(fw::NativeWebView view) {
  auto hooks = hooks_of(view);
  if (!hooks) return false;
  if (hooks->pointer_lock_lost) hooks->pointer_lock_lost();
  return true;
}

bool fake_page_alert(fw::NativeWebView view, const std::string& message) {
  auto hooks = hooks_of(view);
  // Unlike the pointer lock calls, this needs the hook itself, so true means that the alert was
  // delivered.
  if (!hooks || !hooks->alert) return false;
  hooks->alert(message);
  return true;
}

std::optional<bool> fake_page_confirm(fw::NativeWebView view, const std::string& message) {
  auto hooks = hooks_of(view);
  // An empty result means that there was no hook to ask; false is the hook's own answer.
  if (!hooks || !hooks->confirm) return std::nullopt;
  return hooks->confirm(message);
}

std::optional<std::optional<std::string>> fake_page_prompt(fw::NativeWebView view,
                                                           const std::string& prompt,
                                                           const std::string& default_text) {
  auto hooks = hooks_of(view);
  // The outer optional is empty when there is no hook to ask. An inner empty one is what the hook
  // itself returned, so callers must check the two levels separately.
  if (!hooks || !hooks->prompt) return std::nullopt;
  return hooks->prompt(prompt, default_text);
}

bool fake_page_close(fw::NativeWebView view) {
  auto hooks = hooks_of(view);
  if (!hooks) return false;
  // Runs from the local copy, so the hook may reset or replace the stored hooks while it is
  // executing.
  if (hooks->page_closed) hooks->page_closed(view);
  return true;
}

void fake_queue_alert_answer(AlertAnswer answer) {
  std::lock_guard lock(state().mutex);
  state().answers.push_back(std::move(answer));
}

std::vector<Alert> fake_alerts() {
  std::lock_guard lock(state().mutex);
  return state().alerts;
}

// Refusals are forgotten too, so a view refused earlier can install hooks again.
void fake_reset_webkit_tweaks() {
  std::lock_guard lock(state().mutex);
  state().alerts.clear();
  state().answers.clear();
  state().hooks.clear();
  state().refused.clear();
  state().marked.clear();
}

}  // namespace testing

}  // namespace vtl::native
