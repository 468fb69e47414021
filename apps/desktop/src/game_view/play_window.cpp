#include "src/game_view/game_view.h"

namespace vtl::desktop {

// Play windows and pop-ups are not built yet.
fw::NewWindowResponse on_game_new_window(const fw::AppHandle&, const fw::NewWindowRequest&) {
  return fw::NewWindowResponse::deny();
}

}  // namespace vtl::desktop
