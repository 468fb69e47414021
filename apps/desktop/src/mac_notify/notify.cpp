/*
 * Posts user notifications, reports the permission for them and opens the app when one is clicked.
 * Platform calls answer through callbacks, which are turned into completions that a coroutine
 * awaits. Without a bundle identifier the tasks answer at once and never reach the platform.
 * Clicks arrive through a handler that is registered once and passes the opening on to the main
 * thread.
 */
#include "src/mac_notify/notify.h"

#include <mutex>
#include <utility>

#include "src/mac_install/bundle.h"
#include "src/main/engine.h"
#include "src/main/routes.h"
#include "src/main/startup.h"

namespace vtl::desktop {

// Atomic because several tasks may draw numbers at once; each untagged notification gets its own,
// so "vtl-1" is followed by "vtl-2".
std::atomic<uint64_t> NOTIFICATION_COUNTER{1};

namespace {

constexpr const char* kNotBundled = "macOS notifications require a bundled app.";
constexpr const char* kNotDelivered = "Could not deliver notification.";

std::once_flag notification_delegate_once;

// What a delivery answers: none for success, else the error's text.
std::optional<std::string> delivery_outcome(const std::optional<native::NotificationError>& error) {
  if (!error) return std::nullopt;
  // An error without a description still has to yield text, since an empty optional would read as
  // success.
  return error->description.value_or(kNotDelivered);
}

}  // namespace

bool is_app_route(std::string_view text) {
  // A text such as "//host/x" is refused because a URL parser reads it as another host and not as
  // a path of the app.
  return !text.empty() && text.front() == '/' && !text.starts_with("//");
}

std::string notification_identifier(const std::string& tag) {
  // The caller's tag serves as the identifier unchanged, so requests with the same tag share it.
  if (!tag.empty()) return tag;
  return "vtl-" + std::to_string(NOTIFICATION_COUNTER.fetch_add(1));
}

std::string permission_text(const std::optional<native::NotificationSettings>& settings) {
  if (!settings) return "denied";
  switch (settings->authorization_status) {
    case native::kNotificationNotDetermined:
      return "default";
    case native::kNotificationAuthorized:
    case native::kNotificationProvisional:
    case native::kNotificationEphemeral:
      return "granted";
    // Covers the denied status and any value not named above, so an unknown status never reads as
    // granted.
    default:
      return "denied";
  }
}

// Each platform request answers through a completion of its own: the first answer
// continues the task, later ones do nothing, and one dropped unrun continues it with
// none. The task holds no worker while the platform takes its time.
tasks::Task<Status> notify_run_for(std::optional<std::string> bundle_identifier,
                                   NotificationRequest request) {
  // Comes before the identifier is made, so a refused request uses up no number.
  if (!bundle_identifier) co_return make_error(kNotBundled);
  native::NotificationRequest platform{notification_identifier(request.tag), request.title,
                                       request.body, std::nullopt};
  // A route that fails the test is dropped and the notification is still posted, just without a
  // target.
  if (is_app_route(request.route)) platform.route = request.route;

  using Outcome = std::optional<std::string>;
  auto delivered = tasks::Runtime::global().completed<Outcome>(
      [platform = std::move(platform)](tasks::Completion<Outcome> done) {
        native::add_notification_request(platform,
                                         [done](std::optional<native::NotificationError> error) {
                                           done(delivery_outcome(error));
                                         });
      });
  std::optional<Outcome> outcome = co_await delivered;
  // Two levels of optional meet here: an empty outer one means the platform never answered, a
  // filled inner one carries the error text, and an empty inner one is success.
  if (!outcome) co_return make_error(kNotDelivered);
  if (*outcome) co_return make_error(**outcome);
  co_return ok_status();
}

tasks::Task<std::string> query_notification_permission_for(
    std::optional<std::string> bundle_identifier) {
  if (!bundle_identifier) co_return "unsupported";
  auto read =
      tasks::Runtime::global().completed<std::string>([](tasks::Completion<std::string> done) {
        native::get_notification_settings(
            [done](std::optional<native::NotificationSettings> settings) {
              done(permission_text(settings));
            });
      });
  std::optional<std::string> text = co_await read;
  // No answer counts as denied, so the caller never takes silence for permission.
  co_return text.value_or("denied");
}

tasks::Task<std::string> notification_permission_for(std::optional<std::string> bundle_identifier,
                                                     bool prompt) {
  if (prompt) {
    if (!bundle_identifier) co_return "unsupported";
    auto asked = tasks::Runtime::global().completed<bool>(
        [](tasks::Completion<bool> done) { native::request_notification_authorization(done); });
    std::optional<bool> granted = co_await asked;
    // Only a clear yes ends here. A no or a missing answer falls through to the settings query,
    // which can tell "denied" from "default".
    if (granted.value_or(false)) co_return "granted";
  }
  tasks::Task<std::string> query = query_notification_permission_for(std::move(bundle_identifier));
  std::string text = co_await query;
  co_return text;
}

tasks::Task<Result<Json>> notify_run(NotificationRequest request) {
  tasks::Task<Status> posting = notify_run_for(get_bundle_identifier(), std::move(request));
  Status status = co_await posting;
  if (!status.ok()) co_return std::move(status).take_error();
  // The command has nothing to return on success, so it answers with JSON null.
  co_return Json(nullptr);
}

tasks::Task<Result<Json>> notification_permission(bool prompt) {
  tasks::Task<std::string> asking = notification_permission_for(get_bundle_identifier(), prompt);
  std::string text = co_await asking;
  co_return Json(std::move(text));
}

void handle_notification_response(const fw::AppHandle& app,
                                  const native::NotificationResponse& response,
                                  const std::function<void()>& completion) {
  // Only a click on the notification itself opens something; other actions just reach the
  // completion below. The app handle may be empty, in which case nothing opens.
  if (response.action == native::kDefaultNotificationAction && app) {
    std::optional<std::string> route;
    // The route is tested again on its way back from the platform; one that fails leads to the
    // main window instead.
    if (response.route && is_app_route(*response.route)) route = response.route;
    (void)app->run_on_main_thread([app, route] { open_notification_target(app, route); });
  }
  if (completion) completion();
}

void open_notification_target(const fw::AppHandle& app, const std::optional<std::string>& route) {
  if (fw::WindowPtr main = app->get_window("main")) (void)main->focus();
  if (route) {
    open_route(app, *route);
  } else {
    show_main_window(app);
  }
}

void register_notification_delegate() {
  std::call_once(notification_delegate_once, [] {
    native::set_notification_response_handler(
        [](const native::NotificationResponse& response, std::function<void()> completion) {
          // The app handle is fetched at each response and not at registration, so the handler can
          // be installed before the app exists.
          handle_notification_response(app_handle(), response, completion);
        });
  });
}

}  // namespace vtl::desktop
