#include "src/mac_notify/notify.h"

namespace vtl::desktop {

// Notifications are not built yet.
void register_notification_delegate() {}

}  // namespace vtl::desktop
