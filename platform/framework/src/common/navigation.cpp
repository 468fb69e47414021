/*
 * Turns a yes-or-no callback into a navigation handler that answers AskWithFrame, without calling
 * it, while the frame is unknown.
 */
#include "vtl/fw/types.h"

namespace vtl::fw {

NavigationHandler navigation_by_frame(std::function<bool(const NavigationRequest&)> decide) {
  return [decide = std::move(decide)](const NavigationRequest& request) {
    if (!request.frame_known) return NavigationDecision::AskWithFrame;
    return decide(request) ? NavigationDecision::Allow : NavigationDecision::Refuse;
  };
}

}  // namespace vtl::fw
