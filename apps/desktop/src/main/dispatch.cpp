#include "src/main/dispatch.h"

namespace vtl::desktop {

// Placeholders until the command surface lands.
bool dispatch_command(fw::CommandCall) { return false; }
Status require_trusted_page(const fw::WebViewPtr&) {
  return Error{"Only Vortle's page may use this."};
}
fw::PermissionDecision decide_permission(const fw::WebViewPtr&, int) {
  return fw::PermissionDecision::Prompt;
}

}  // namespace vtl::desktop
