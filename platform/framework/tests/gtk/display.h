// A private X server for programs that open real windows in tests and benchmarks.
#pragma once

namespace vtl::fw::testing_gtk {

// Starts a private X server (and openbox) for this process unless VTL_TEST_DISPLAY
// is set to use $DISPLAY as it is. Also points the XDG folders at a fresh folder.
void start_display(bool window_manager);

}  // namespace vtl::fw::testing_gtk
