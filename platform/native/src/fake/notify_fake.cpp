// User notifications of the native layer's test double: answers at once from what the
// test set, and records what was asked.
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "vtl/native/notify.h"
#include "vtl/native/testing/notify_fake.h"

namespace vtl::native {

namespace {

// `mutex` guards all of it. Callbacks are copied or moved out under the lock and run after it is
// released, so a test's callback may call back into this API.
struct State {
  std::mutex mutex;
  testing::FakeNotificationCenter center;
  std::vector<NotificationRequest> requests;
  int authorization_requests = 0;
  int settings_requests = 0;
  NotificationResponseHandler handler;
  std::vector<std::function<void()>> held;  // answers kept back while holding
};

State& state() {
  static State s;
  return s;
}

}  // namespace

void add_notification_request(const NotificationRequest& request, NotificationDelivered done) {
  std::optional<NotificationError> error;
  {
    std::lock_guard lock(state().mutex);
    // An unavailable center records nothing and never calls `done`. With `drop_answers` the
    // request is recorded first, and only the answer is missing.
    if (!state().center.available) return;
    state().requests.push_back(request);
    if (state().center.drop_answers) return;
    error = state().center.delivery_error;
    // A held answer carries the error read at this moment and waits in `held`, in request order,
    // until it is released or the center is replaced.
    if (state().center.hold_answers) {
      state().held.push_back([done = std::move(done), error] { done(error); });
      return;
    }
  }
  // Runs outside the lock: `std::mutex` is not recursive, so a callback that adds another request
  // would otherwise deadlock.
  done(std::move(error));
}

void request_notification_authorization(std::function<void(bool granted)> done) {
  bool grant;
  {
    std::lock_guard lock(state().mutex);
    if (!state().center.available) return;
    ++state().authorization_requests;
    if (state().center.drop_answers) return;
    grant = state().center.grant;
    if (state().center.hold_answers) {
      state().held.push_back([done = std::move(done), grant] { done(grant); });
      return;
    }
  }
  done(grant);
}

void get_notification_settings(std::function<void(std::optional<NotificationSettings>)> done) {
  std::optional<NotificationSettings> settings;
  {
    std::lock_guard lock(state().mutex);
    if (!state().center.available) return;
    ++state().settings_requests;
    if (state().center.drop_answers) return;
    // With no status set the callback gets an empty optional, which differs from having no
    // callback at all.
    if (state().center.authorization_status) {
      settings = NotificationSettings{*state().center.authorization_status};
    }
    if (state().center.hold_answers) {
      state().held.push_back([done = std::move(done), settings] { done(settings); });
      return;
    }
  }
  done(settings);
}

bool set_notification_response_handler(NotificationResponseHandler handler) {
  std::lock_guard lock(state().mutex);
  // A refused call leaves an earlier handler in place.
  if (!state().center.available) return false;
  state().handler = std::move(handler);
  return true;
}

namespace testing {

// Starts a new scenario with empty records and zero counts, but the installed response handler
// survives.
void set_fake_notification_center(FakeNotificationCenter center) {
  // Declared before the lock, so it is destroyed after the unlock; destructors of captured objects
  // may then use this API.
  std::vector<std::function<void()>> dropped;  // dropped unrun, outside the lock
  std::lock_guard lock(state().mutex);
  state().center = std::move(center);
  state().requests.clear();
  state().authorization_requests = 0;
  state().settings_requests = 0;
  dropped.swap(state().held);
}

void release_fake_notification_answers() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(state().mutex);
    // Holding ends before the answers run, so a request made from inside an answer is answered at
    // once instead of being queued again.
    state().center.hold_answers = false;
    held.swap(state().held);
  }
  for (const auto& answer : held) answer();
}

std::vector<NotificationRequest> fake_notification_requests() {
  std::lock_guard lock(state().mutex);
  return state().requests;
}

int fake_authorization_requests() {
  std::lock_guard lock(state().mutex);
  return state().authorization_requests;
}

int fake_settings_requests() {
  std::lock_guard lock(state().mutex);
  return state().settings_requests;
}

bool fake_notification_handler_installed() {
  std::lock_guard lock(state().mutex);
  return static_cast<bool>(state().handler);
}

int fake_notification_response(const std::string& identifier, const std::string& action) {
  NotificationResponseHandler handler;
  NotificationResponse response{action, std::nullopt};
  {
    std::lock_guard lock(state().mutex);
    handler = state().handler;
    // Searched newest first: if "a" was requested with route "/x" and then "/y", the response
    // carries "/y". An unknown identifier still reaches the handler, without a route.
    for (auto it = state().requests.rbegin(); it != state().requests.rend(); ++it) {
      if (it->identifier == identifier) {
        response.route = it->route;
        break;
      }
    }
  }
  if (!handler) return 0;
  // Shared, because the handler may keep the completion beyond this call. The result counts only
  // completions made by the time it is read: 0 if deferred, 2 if called twice.
  auto completions = std::make_shared<std::atomic<int>>(0);
  handler(response, [completions] { ++*completions; });
  return completions->load();
}

}  // namespace testing

}  // namespace vtl::native
