/*
 * Checks how the main window's frame is recorded and saved: its text form, the replacement of the
 * file through a temporary one, and the rules for when a frame is taken and written. A recorded
 * frame is first compared with the caller's `last`, then written at once or left pending until the
 * moves stop. The pending frame is shared by the whole process, so the fixture flushes it around
 * each test with no data folder set, which drops it.
 */
#include "src/window_state/window_state.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/core_test_support.h"
#include "vtl/fw/testing/fake.h"

namespace vtl::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until;

TEST(WindowFrameText, CompactSortedWithLineFeed) {
  EXPECT_EQ(
      window_frame_text({320, 140, 1280, 820, false}),
      "{\"height\":820,\"maximized\":false,\"version\":2,\"width\":1280,\"x\":320,\"y\":140}\n");
  // Covers the ends of the ranges: the largest 32-bit width must not turn negative, and positions
  // left of or above the origin keep their sign.
  EXPECT_EQ(window_frame_text({-1920, -5, 4294967295u, 0, true}),
            "{\"height\":0,\"maximized\":true,\"version\":2,\"width\":4294967295,\"x\":-1920,"
            "\"y\":-5}\n");
}

TEST(WriteWindowFrame, CreatesTheFolderAndLeavesNoTemporaryFile) {
  TempDir dir;
  fs::path file = dir / "missing/deeper/desktop-window.json";
  write_window_frame(file, {1, 2, 800, 600, false});
  write_window_frame(file, {3, 4, 900, 700, true});
  EXPECT_EQ(read_file(file), window_frame_text({3, 4, 900, 700, true}));
  // Exactly one entry proves that both writes removed or renamed their temporary file.
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(WriteWindowFrame, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  fs::path file = dir / "desktop-window.json";
  // The old content that has to survive. The temporary file's name holds the writer's process id,
  // which lets the test block it with a folder.
  write_window_frame(file, {1, 2, 800, 600, false});
  // A folder in the temporary file's place makes the open fail.
  fs::create_directory(dir / ("desktop-window.json." + std::to_string(::getpid()) + ".tmp"));
  write_window_frame(file, {9, 9, 900, 900, false});
  EXPECT_EQ(read_file(file), window_frame_text({1, 2, 800, 600, false}));
}

// A process id that ran and has ended (reaped).
pid_t ended_process() {
  pid_t pid = ::fork();
  // _exit leaves the child without running the exit handlers or flushing the output buffers it
  // copied from the test process.
  if (pid == 0) ::_exit(0);
  // The wait is needed, since an ended child that was not waited for still counts as an existing
  // process.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(WriteWindowFrame, ClearsTemporaryFilesOfEndedWritersOnly) {
  TempDir dir;
  fs::path file = dir / "desktop-window.json";
  const std::string ended = std::to_string(ended_process());
  struct Case {
    std::string name;
    bool folder;
    bool stays;
  };
  // Only the exact form, this file's name, a number, then ".tmp", of an ended process may go.
  // Process 1 is always running, "x" after the digits or no digits at all is not a number, and
  // 99999999999 is too large for a process id.
  const Case cases[] = {
      {"desktop-window.json." + ended + ".tmp", false, false},
      {"desktop-window.json.1.tmp", false, true},  // a writer that still runs
      {"desktop-window.json." + ended + "x.tmp", false, true},
      {"desktop-window.json..tmp", false, true},
      {"other.json." + ended + ".tmp", false, true},
      {"desktop-window.json." + ended + "0.tmp.bak", false, true},
      {"desktop-window.json.99999999999.tmp", false, true},
  };
  for (const auto& c : cases) testing::write_file(dir / c.name, "{");
  // Only files: a folder of that name is not ours to clear.
  fs::path ended_folder = dir / "sub" / ("desktop-window.json." + ended + ".tmp");
  // Kept in its own folder because the first case already uses that name for a file; the second
  // write below does the clearing there.
  fs::create_directories(ended_folder);
  write_window_frame(file, {1, 2, 800, 600, false});
  write_window_frame(dir / "sub/desktop-window.json", {1, 2, 800, 600, false});
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.stays) << c.name;
  EXPECT_TRUE(fs::is_directory(ended_folder));
  EXPECT_EQ(read_file(file), window_frame_text({1, 2, 800, 600, false}));
}

class RecordWindowFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    // With neither VTL_HOME nor a usable HOME there is no data folder, so the flush drops an old
    // frame and does not write it into this test's directory.
    env.unset("VTL_HOME");
    env.set("HOME", "");
    flush_window_frame();  // nothing left over from an earlier test
    env.set("VTL_HOME", dir.path().string());
    fw::WindowDescription description;
    description.label = "main";
    ASSERT_TRUE(app->build_window(description).ok());
    window = app->fake_window("main");
    place({100, 50}, {1280, 820});
  }
  // Takes the data folder away before the flush, so a frame still pending is dropped and does not
  // reach the next test.
  void TearDown() override {
    env.set("VTL_HOME", "");
    env.set("HOME", "");
    flush_window_frame();
  }
  void place(fw::PhysicalPosition position, fw::PhysicalSize size) {
    ASSERT_TRUE(window->set_position(position).ok());
    ASSERT_TRUE(window->set_size(size).ok());
  }
  // Passes the same `last` each time, so one call sees the frame the call before it recorded;
  // smoke mode is off.
  void record(bool immediate) { record_window_frame(window, last, false, immediate); }
  std::optional<std::string> saved() const { return read_file(dir / "desktop-window.json"); }

  ScopedEnv env;
  TempDir dir;
  std::shared_ptr<fw::testing::FakeApp> app = fw::testing::FakeApp::create();
  std::shared_ptr<fw::testing::FakeWindow> window;
  std::optional<WindowFrame> last;
};

// The minimum is 720x480 times the scale: 2.0 needs 1440x960 and 1.25 needs 900x600. At 0.25 the
// product would be 180x120, but the limit stays at 360x240.
TEST_F(RecordWindowFrame, MinimumSizeFollowsTheScale) {
  struct Case {
    double scale;
    uint32_t width, height;
    bool recorded;
  };
  const Case cases[] = {
      {1.0, 720, 480, true},   {1.0, 719, 480, false},  {2.0, 1439, 960, false},
      {2.0, 1440, 960, true},  {2.0, 1440, 959, false}, {1.25, 900, 600, true},
      {1.25, 899, 600, false}, {0.25, 360, 240, true},  {0.25, 359, 240, false},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "desktop-window.json");
    // Both the file and `last` are cleared, so a case cannot pass on what an earlier one recorded.
    last.reset();
    window->set_scale_factor(c.scale);
    place({-1920, 10}, {c.width, c.height});
    record(true);
    auto expected = window_frame_text({-1920, 10, c.width, c.height, false});
    EXPECT_EQ(saved() == expected, c.recorded) << c.scale << " " << c.width << "x" << c.height;
    EXPECT_EQ(last.has_value(), c.recorded);
  }
}

// The eight moves are 100 ms apart and each one puts the save off again, so nothing is written
// until they stop. The file then holds the last position, x = 107.
TEST_F(RecordWindowFrame, RunOfMovesWritesOnceAfterTheLast) {
  for (int i = 0; i < 8; ++i) {
    place({100 + i, 50}, {1280, 820});
    record(false);
    std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(saved()) << "written during the run, after move " << i;
  }
  EXPECT_TRUE(wait_until([&] { return saved().has_value(); }, 2s));
  EXPECT_EQ(saved(), window_frame_text({107, 50, 1280, 820, false}));
}

TEST_F(RecordWindowFrame, CloseWritesAtOnceAndFlushTakesThePendingFrame) {
  place({10, 20}, {1000, 700});
  record(false);
  // The frame at 10,20 is still pending here. The immediate save must replace it, or it would
  // later overwrite the newer 11,21.
  place({11, 21}, {1000, 700});
  record(true);
  EXPECT_EQ(saved(), window_frame_text({11, 21, 1000, 700, false}));
  std::this_thread::sleep_for(400ms);  // the cleared deferred save stays cleared
  EXPECT_EQ(saved(), window_frame_text({11, 21, 1000, 700, false}));

  place({12, 22}, {1000, 700});
  record(false);
  flush_window_frame();
  EXPECT_EQ(saved(), window_frame_text({12, 22, 1000, 700, false}));
}

TEST_F(RecordWindowFrame, CloseWithAnUnchangedFrameWritesOnlyWhatIsPending) {
  record(true);
  // With the file removed, any further write would show as a new file.
  fs::remove(dir / "desktop-window.json");
  record(true);  // same frame, nothing pending
  EXPECT_FALSE(saved());

  place({5, 5}, {1000, 700});
  // Sets `last` and leaves the frame pending, so the next call finds nothing changed but still has
  // something to write.
  record(false);
  record(true);  // same as last: flushes the pending frame
  EXPECT_EQ(saved(), window_frame_text({5, 5, 1000, 700, false}));
}

TEST_F(RecordWindowFrame, HiddenMinimisedOrFullScreenRecordsNothingButCloseFlushes) {
  record(false);
  window->set_minimized(true);
  place({900, 900}, {1000, 700});
  // The minimised position 900,900 is not taken, yet the close still writes the earlier frame that
  // was pending.
  record(true);
  EXPECT_EQ(saved(), window_frame_text({100, 50, 1280, 820, false}));
  window->set_minimized(false);
  ASSERT_TRUE(window->set_fullscreen(true).ok());
  record(true);
  EXPECT_EQ(last, (WindowFrame{100, 50, 1280, 820, false}));
  // Hidden after a close: the window system still moves it to its first place.
  ASSERT_TRUE(window->set_fullscreen(false).ok());
  ASSERT_TRUE(window->hide().ok());
  place({64, 48}, {1000, 700});
  // Records nothing for the hidden window, so the flush has nothing new and the file keeps 100,50.
  record(false);
  flush_window_frame();
  EXPECT_EQ(saved(), window_frame_text({100, 50, 1280, 820, false}));
  EXPECT_EQ(last, (WindowFrame{100, 50, 1280, 820, false}));
}

// Only the maximised flag changes: the file keeps 100,50 and 1280x820 from `last`, not the
// 2560x1400 of the maximised window, so the normal size is still known later.
TEST_F(RecordWindowFrame, MaximisedKeepsTheLastGeometry) {
  record(true);
  window->set_maximized(true);
  place({0, 0}, {2560, 1400});
  record(false);
  EXPECT_TRUE(wait_until(
      [&] {
        return saved() == window_frame_text({100, 50, 1280, 820, true});
      },
      2s));
  last.reset();
  fs::remove(dir / "desktop-window.json");
  record(true);  // maximised without a last frame: nothing to keep
  EXPECT_FALSE(saved());
  EXPECT_FALSE(last);
}

TEST_F(RecordWindowFrame, SmokeModeAndNoDataFolderWriteNothing) {
  // The third argument turns smoke mode on; even an immediate record then leaves `last` unset.
  record_window_frame(window, last, true, true);
  EXPECT_FALSE(last);
  EXPECT_FALSE(saved());
  env.set("VTL_HOME", "");
  env.set("HOME", "");
  record(true);
  record(false);
  flush_window_frame();
  EXPECT_FALSE(saved());
}

TEST_F(RecordWindowFrame, FailedQueriesCountAsNo) {
  // None of these three failures stops the save: the window counts as not maximised, and failing
  // to learn the visibility does not make it hidden.
  window->fail("is_maximized", "gone");
  window->fail("scale_factor", "gone");
  window->fail("is_visible", "gone");
  record(true);
  EXPECT_EQ(saved(), window_frame_text({100, 50, 1280, 820, false}));
  fs::remove(dir / "desktop-window.json");
  // A position has no fallback, so when it cannot be read no frame is written.
  window->fail("outer_position", "gone");
  place({1, 1}, {1000, 700});
  record(true);
  EXPECT_FALSE(saved());
}

}  // namespace
}  // namespace vtl::desktop
