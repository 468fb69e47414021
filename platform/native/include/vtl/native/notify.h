// User notifications: posting, authorization, settings and the answers of clicks. Here
// they go to the desktop's notification server (org.freedesktop.Notifications).
//
// Every request may be made from any thread. Its `done` runs at most once, on whatever
// thread the platform chooses; when the platform cannot take the request (no
// notification service at all) or gives up on it, `done` is dropped without running.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vtl::native {

// The action of a click on the notification itself.
inline constexpr const char* kDefaultNotificationAction = "default";

struct NotificationRequest {
  std::string identifier;  // a request with the identifier of a shown one replaces it
  std::string title;
  std::string body;
  std::optional<std::string> route;  // the user info's "route", handed back on a response
};

// A failure the platform reported, with its description when it has one.
struct NotificationError {
  std::optional<std::string> description;
};
// None: delivered.
using NotificationDelivered = std::function<void(std::optional<NotificationError>)>;
void add_notification_request(const NotificationRequest& request, NotificationDelivered done);

// Asks for leave to show alerts; answers whether it was granted.
void request_notification_authorization(std::function<void(bool granted)> done);

// The platform's numbering of authorization states.
enum NotificationAuthorizationStatus : int64_t {
  kNotificationNotDetermined = 0,
  kNotificationDenied = 1,
  kNotificationAuthorized = 2,
  kNotificationProvisional = 3,
  kNotificationEphemeral = 4,
};
struct NotificationSettings {
  int64_t authorization_status = kNotificationNotDetermined;
};
// The current settings without asking the user; none when the platform has no settings.
void get_notification_settings(std::function<void(std::optional<NotificationSettings>)> done);

// What the user did with a notification of this process.
struct NotificationResponse {
  std::string action;                // kDefaultNotificationAction for a click
  std::optional<std::string> route;  // the request's route
};
// Called for each response; it must call `completion` once it has taken the response.
using NotificationResponseHandler =
    std::function<void(const NotificationResponse&, std::function<void()> completion)>;
// Installs the one handler of the process; answers false when there is no notification
// service to listen to (the handler is then never called).
bool set_notification_response_handler(NotificationResponseHandler handler);

}  // namespace vtl::native
