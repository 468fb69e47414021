// Control of user notifications in the native layer's test double.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vtl/native/notify.h"

namespace vtl::native::testing {

struct FakeNotificationCenter {
  bool available = true;      // false: no notification service; every request is dropped
  bool drop_answers = false;  // requests are taken, their answers dropped unrun
  bool hold_answers = false;  // requests are taken, answered by release_fake_notification_answers
  std::optional<NotificationError> delivery_error = std::nullopt;  // none: delivered
  bool grant = false;  // the answer to an authorization request
  std::optional<int64_t> authorization_status = kNotificationNotDetermined;  // none: no settings
};

// Replaces the center's behaviour and forgets what was asked of it.
void set_fake_notification_center(FakeNotificationCenter center);
// Answers every held request as the center would have, in order; later requests are
// answered at once.
void release_fake_notification_answers();
// Every request handed to the center since, in order.
std::vector<NotificationRequest> fake_notification_requests();
int fake_authorization_requests();
int fake_settings_requests();
bool fake_notification_handler_installed();
// As the user acting on the last request with `identifier` (a request never made has no
// route): runs the installed handler; answers how often it called its completion.
int fake_notification_response(const std::string& identifier, const std::string& action);

}  // namespace vtl::native::testing
