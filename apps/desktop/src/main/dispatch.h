// The command handler, the caller check and the web-permission handler.
#pragma once

#include "vtl/fw/app.h"
#include "vtl/result.h"

namespace vtl::desktop {

bool dispatch_command(fw::CommandCall call);
Status require_trusted_page(const fw::WebViewPtr& webview);
fw::PermissionDecision decide_permission(const fw::WebViewPtr& webview, int kind);

}  // namespace vtl::desktop
