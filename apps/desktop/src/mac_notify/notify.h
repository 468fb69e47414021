// User notifications.
#pragma once

namespace vtl::desktop {

void register_notification_delegate();

}  // namespace vtl::desktop
