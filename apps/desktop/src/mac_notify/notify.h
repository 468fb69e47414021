// User notifications: notify_run, notification_permission and the click that opens a
// notification's route.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vtl/fw/app.h"
#include "vtl/json.h"
#include "vtl/native/notify.h"
#include "vtl/result.h"
#include "vtl/tasks.h"

namespace vtl::desktop {

// NOTIFICATION_COUNTER: the number of the next untagged notification, from 1.
extern std::atomic<uint64_t> NOTIFICATION_COUNTER;

// Installs the handler of notification responses; once per process, main thread.
void register_notification_delegate();

// The arguments of notify_run.
struct NotificationRequest {
  std::string title;
  std::string body;
  std::string route;
  std::string tag;
};

// notify_run and notification_permission for the running bundle, as their commands
// answer; tasks that wait for the platform without holding a worker.
tasks::Task<Result<Json>> notify_run(NotificationRequest request);
tasks::Task<Result<Json>> notification_permission(bool prompt);

// The same for a given bundle identifier.
tasks::Task<Status> notify_run_for(std::optional<std::string> bundle_identifier,
                                   NotificationRequest request);
tasks::Task<std::string> notification_permission_for(std::optional<std::string> bundle_identifier,
                                                     bool prompt);
tasks::Task<std::string> query_notification_permission_for(
    std::optional<std::string> bundle_identifier);

// Not empty, begins with "/" and not with "//".
bool is_app_route(std::string_view text);
// The tag when it is not empty, else "vtl-" and the next number of NOTIFICATION_COUNTER.
std::string notification_identifier(const std::string& tag);
// The answer text for the platform's settings.
std::string permission_text(const std::optional<native::NotificationSettings>& settings);

// A response as the delegate takes it, opening through `app` (none: nothing opens);
// the completion is called in every case, without waiting for the main thread.
void handle_notification_response(const fw::AppHandle& app,
                                  const native::NotificationResponse& response,
                                  const std::function<void()>& completion);
// The main-thread part of a click: the shell comes to the front, then the route opens,
// or without one the main window shows.
void open_notification_target(const fw::AppHandle& app, const std::optional<std::string>& route);

}  // namespace vtl::desktop
