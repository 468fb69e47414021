#include "src/mac_notify/notify.h"

#include <memory>
#include <mutex>
#include <utility>

#include "src/mac_install/bundle.h"
#include "src/main/engine.h"
#include "src/main/routes.h"
#include "src/main/startup.h"
#include "vtl/channel.h"

namespace vtl::desktop {

std::atomic<uint64_t> NOTIFICATION_COUNTER{1};

namespace {

constexpr const char* kNotBundled = "macOS notifications require a bundled app.";
constexpr const char* kNotDelivered = "Could not deliver notification.";

std::once_flag notification_delegate_once;

// A platform request's completion handler and the channel it answers through. The
// first call delivers and gives up the sending end; later calls find none. A handler
// destroyed without ever running takes the sending end with it, closing the channel
// empty.
template <class T>
struct AnswerSlot {
  std::function<void(T)> handler;
  OneShotReceiver<T> answer;
};

template <class T>
AnswerSlot<T> answer_slot() {
  struct Sending {
    std::mutex mutex;
    std::optional<OneShotSender<T>> sender;
  };
  auto [sender, receiver] = one_shot<T>();
  auto sending = std::make_shared<Sending>();
  sending->sender.emplace(std::move(sender));
  auto handler = [sending](T value) {
    std::optional<OneShotSender<T>> taken;
    {
      std::lock_guard lock(sending->mutex);
      taken.swap(sending->sender);
    }
    if (taken) taken->send(std::move(value));
  };
  return {std::move(handler), std::move(receiver)};
}

// What a delivery answers: none for success, else the error's text.
std::optional<std::string> delivery_outcome(const std::optional<native::NotificationError>& error) {
  if (!error) return std::nullopt;
  return error->description.value_or(kNotDelivered);
}

}  // namespace

bool is_app_route(std::string_view text) {
  return !text.empty() && text.front() == '/' && !text.starts_with("//");
}

std::string notification_identifier(const std::string& tag) {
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
    default:
      return "denied";
  }
}

Status notify_run_for(const std::optional<std::string>& bundle_identifier,
                      const NotificationRequest& request) {
  if (!bundle_identifier) return make_error(kNotBundled);
  native::NotificationRequest platform{notification_identifier(request.tag), request.title,
                                       request.body, std::nullopt};
  if (is_app_route(request.route)) platform.route = request.route;

  AnswerSlot<std::optional<std::string>> slot = answer_slot<std::optional<std::string>>();
  native::add_notification_request(platform, [handler = std::move(slot.handler)](
                                                 std::optional<native::NotificationError> error) {
    handler(delivery_outcome(error));
  });
  std::optional<std::optional<std::string>> outcome = slot.answer.recv();
  if (!outcome) return make_error(kNotDelivered);
  if (*outcome) return make_error(**outcome);
  return ok_status();
}

std::string query_notification_permission_for(const std::optional<std::string>& bundle_identifier) {
  if (!bundle_identifier) return "unsupported";
  AnswerSlot<std::string> slot = answer_slot<std::string>();
  native::get_notification_settings(
      [handler = std::move(slot.handler)](std::optional<native::NotificationSettings> settings) {
        handler(permission_text(settings));
      });
  return slot.answer.recv().value_or("denied");
}

std::string notification_permission_for(const std::optional<std::string>& bundle_identifier,
                                        bool prompt) {
  if (prompt) {
    if (!bundle_identifier) return "unsupported";
    AnswerSlot<bool> slot = answer_slot<bool>();
    native::request_notification_authorization(std::move(slot.handler));
    if (slot.answer.recv().value_or(false)) return "granted";
  }
  return query_notification_permission_for(bundle_identifier);
}

Status notify_run(const NotificationRequest& request) {
  return notify_run_for(get_bundle_identifier(), request);
}

std::string notification_permission(bool prompt) {
  return notification_permission_for(get_bundle_identifier(), prompt);
}

void handle_notification_response(const fw::AppHandle& app,
                                  const native::NotificationResponse& response,
                                  const std::function<void()>& completion) {
  if (response.action == native::kDefaultNotificationAction && app) {
    std::optional<std::string> route;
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
          handle_notification_response(app_handle(), response, completion);
        });
  });
}

}  // namespace vtl::desktop
