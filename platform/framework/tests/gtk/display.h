// A private X server for programs that open real windows in tests and benchmarks.
#pragma once

#include <filesystem>

namespace vtl::fw::testing_gtk {

// Starts a private X server (and openbox) for this process unless VTL_TEST_DISPLAY
// is set to use $DISPLAY as it is. Also points the XDG folders at test_folder().
void start_display(bool window_manager);

// A folder of this process in the temporary folder ("vtl-gtk-test-<pid>"), with the
// XDG folders and a private runtime folder in it; made at the first call, together
// with a watcher that removes it once this process and everything it started have
// ended, however it ends. Folders of processes that are gone are cleared then too.
// Call it before the process starts any thread.
const std::filesystem::path& test_folder();

}  // namespace vtl::fw::testing_gtk
