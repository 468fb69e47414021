// The main window's saved frame: "desktop-window.json" in the data folder, written
// 300 ms after the last move or resize, at once on close, and at exit when pending.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "vtl/fw/app.h"

namespace vtl::desktop {

struct WindowFrame {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;  // inner size, physical pixels
  uint32_t height = 0;
  bool maximized = false;  // x, y, width, height are then the geometry before maximising
  friend bool operator==(const WindowFrame&, const WindowFrame&) = default;
};

inline constexpr std::chrono::milliseconds kFrameSaveDelay{300};

struct PendingFrameSave {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::optional<WindowFrame> frame;
  bool saver_started = false;
};

// PENDING_FRAME_SAVE with its condition variable; made on first use, never destroyed
// (the saver thread may still wait on it while the process ends).
struct PendingFrameSaveCell {
  std::mutex mutex;
  std::condition_variable changed;
  PendingFrameSave state;
};
PendingFrameSaveCell& PENDING_FRAME_SAVE();
// Held for every write of the file; always taken before the PENDING_FRAME_SAVE mutex.
std::mutex& FRAME_WRITE_LOCK();

std::optional<std::filesystem::path> locate_window_state_file();
// The file's text: compact JSON with sorted keys and one line feed.
std::string window_frame_text(const WindowFrame& frame);
// Through a temporary file, flushed to disk and renamed; failures are silent.
void write_window_frame(const std::filesystem::path& path, const WindowFrame& frame);
// Removes "<file>.<pid>.tmp" beside `path` of processes that no longer run.
void remove_orphaned_temporaries(const std::filesystem::path& path);
// `last` is the caller's last recorded frame, read and updated (its lock held).
void record_window_frame(const fw::WindowPtr& window, std::optional<WindowFrame>& last, bool smoke,
                         bool immediate);
void flush_window_frame();
[[noreturn]] void run_frame_saver();

}  // namespace vtl::desktop
