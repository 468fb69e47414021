// The frame file's write syncs nothing to the disk: it runs on the main thread when the
// window closes, where a slow disk would stall the window, and a frame lost to a power
// cut only means the default frame. This program's fsync and fdatasync count the calls
// of the calling thread and then do what the C library's do.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/window_state/window_state.h"
#include "tests/core_test_support.h"

namespace vtl::desktop {
namespace {

thread_local int syncs = 0;

}  // namespace
}  // namespace vtl::desktop

extern "C" int fsync(int fd) {
  ++vtl::desktop::syncs;
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
  ++vtl::desktop::syncs;
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace vtl::desktop {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

TEST(WriteWindowFrame, SyncsNothingToTheDisk) {
  TempDir dir;
  fs::path file = dir / "desktop-window.json";
  syncs = 0;
  (void)::fsync(STDOUT_FILENO);
  ASSERT_EQ(syncs, 1) << "the program's own fsync is not the one called";
  syncs = 0;
  write_window_frame(file, {1, 2, 800, 600, false});
  write_window_frame(file, {3, 4, 900, 700, true});
  EXPECT_EQ(syncs, 0);
  EXPECT_EQ(read_file(file), window_frame_text({3, 4, 900, 700, true}));
}

}  // namespace
}  // namespace vtl::desktop
