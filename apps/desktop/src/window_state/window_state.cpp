/*
 * Keeps the main window's frame on disk without a write for every move. record_window_frame
 * filters what the window reports and either writes at once or leaves the frame in a shared cell
 * with a deadline; a background thread writes it once the deadline has passed, and
 * flush_window_frame writes a waiting frame early. Where both locks are held, FRAME_WRITE_LOCK is
 * taken before the cell's mutex, and it stays held from taking a frame until it is written, so an
 * older frame cannot land after a newer one.
 */
#include "src/window_state/window_state.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "src/main/data_folder.h"
#include "vtl/json.h"

namespace vtl::desktop {

namespace fs = std::filesystem;

namespace {

// Rounds halves away from zero, as the minimum sizes are defined.
uint32_t scaled(double points, double scale) {
  // A 720 point minimum is 1080 pixels at scale 1.5.
  return static_cast<uint32_t>(std::llround(points * scale));
}

void start_saver_thread() {
  try {
    std::thread(run_frame_saver).detach();
  } catch (const std::system_error&) {
    // Marked started all the same: close requests and the exit flush still write.
  }
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from the first byte not yet
    // written.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The process id in "<file name>.<pid>.tmp", when `name` is such a name.
std::optional<pid_t> temporary_owner(std::string_view name, std::string_view file_name) {
  if (!name.starts_with(file_name) || !name.ends_with(".tmp")) return std::nullopt;
  name.remove_prefix(file_name.size());
  name.remove_suffix(4);
  // A dot and at most ten digits: enough for a 32-bit process id, and too few to overflow the
  // 64-bit sum. "desktop-window.json.4321.tmp" has been cut to ".4321" here and gives 4321.
  if (!name.starts_with('.') || name.size() < 2 || name.size() > 11) return std::nullopt;
  name.remove_prefix(1);
  int64_t pid = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  // Zero must not pass: kill would take it as the caller's whole process group.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace

void remove_orphaned_temporaries(const fs::path& path) {
  const std::string file_name = path.filename().string();
  std::error_code ec;
  fs::directory_iterator it(path.parent_path().empty() ? "." : path.parent_path(), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto owner = temporary_owner(it->path().filename().string(), file_name);
    if (!owner || *owner == ::getpid()) continue;
    // Left by a writer that was killed mid-write; a live writer's file stays.
    if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    struct stat info;
    // lstat does not follow links, so a symbolic link or folder with a matching name is left
    // alone.
    if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      ::unlink(it->path().c_str());
    }
  }
}

namespace {

// Callers hold FRAME_WRITE_LOCK. Without a frame or a data folder nothing is written.
void write_if_located(const std::optional<WindowFrame>& frame) {
  if (!frame) return;
  if (auto path = locate_window_state_file()) write_window_frame(*path, *frame);
}

}  // namespace

PendingFrameSaveCell& PENDING_FRAME_SAVE() {
  // Never destroyed, since the detached saver thread may still use it while the process exits.
  static PendingFrameSaveCell* cell = new PendingFrameSaveCell();
  return *cell;
}

std::mutex& FRAME_WRITE_LOCK() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

std::optional<fs::path> locate_window_state_file() {
  auto folder = data_folder();
  if (!folder) return std::nullopt;
  return *folder / "desktop-window.json";
}

std::string window_frame_text(const WindowFrame& frame) {
  Json doc = {{"height", frame.height}, {"maximized", frame.maximized},
              {"version", 2},           {"width", frame.width},
              {"x", frame.x},           {"y", frame.y}};
  return json::to_compact(doc) + "\n";
}

// Writes a temporary in the same folder and renames it over the target, so a reader finds the old
// text or the new one, never half of one. Failures are silent and leave the old file.
void write_window_frame(const fs::path& path, const WindowFrame& frame) {
  std::error_code ec;
  fs::path folder = path.parent_path();
  fs::create_directories(folder, ec);
  remove_orphaned_temporaries(path);
  std::string text = window_frame_text(frame);
  fs::path temporary = path;
  // The process id keeps two running instances apart and tells remove_orphaned_temporaries whose
  // file it is.
  temporary += "." + std::to_string(::getpid()) + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // Not synced: this runs on the main thread at close, and a frame lost to a power cut
  // only means the default frame next time.
  bool written = write_all(fd, text);
  ::close(fd);
  if (!written) return;
  if (std::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

void record_window_frame(const fw::WindowPtr& window, std::optional<WindowFrame>& last, bool smoke,
                         bool immediate) {
  if (smoke) return;
  std::optional<WindowFrame> candidate;
  // A hidden window still gets moves from the window system (its first requested place,
  // for one); only a shown one is where the user left it.
  if (!window->is_visible().value_or(true) || window->is_fullscreen().value_or(false) ||
      window->is_minimized().value_or(false)) {
    // Nothing worth keeping.
  } else if (window->is_maximized().value_or(false)) {
    // Keeps the last normal position and size and changes only the flag, so the maximized size
    // never replaces them. With no earlier frame there is nothing to record.
    if (last) {
      candidate = *last;
      candidate->maximized = true;
    }
  } else {
    // An unknown scale counts as 1. At scale 2 a window below 1440 by 960 pixels is not recorded.
    double scale = std::max(window->scale_factor().value_or(1.0), 0.5);
    auto position = window->outer_position();
    auto size = window->inner_size();
    if (position.ok() && size.ok() && size->width >= scaled(720, scale) &&
        size->height >= scaled(480, scale)) {
      candidate = WindowFrame{position->x, position->y, size->width, size->height, false};
    }
  }
  if (candidate && last == candidate) candidate.reset();

  if (!candidate) {
    // An unchanged or unusable frame adds nothing, but one from an earlier move may still be
    // waiting for its deadline.
    if (immediate) flush_window_frame();
    return;
  }
  last = candidate;
  auto& pending = PENDING_FRAME_SAVE();
  if (immediate) {
    // The waiting frame is older than this one; left in the cell, it would later be written over
    // it.
    std::lock_guard write_lock(FRAME_WRITE_LOCK());
    {
      std::lock_guard lock(pending.mutex);
      pending.state.deadline.reset();
      pending.state.frame.reset();
    }
    write_if_located(candidate);
    return;
  }
  std::lock_guard lock(pending.mutex);
  pending.state.frame = candidate;
  // Each new frame pushes the deadline on, so a drag ends in one write after it settles, unless it
  // pauses for the whole delay.
  pending.state.deadline = std::chrono::steady_clock::now() + kFrameSaveDelay;
  if (!pending.state.saver_started) {
    pending.state.saver_started = true;
    start_saver_thread();
  }
  pending.changed.notify_one();
}

void flush_window_frame() {
  auto& pending = PENDING_FRAME_SAVE();
  // Also waits for a write already under way, so that one is finished when this returns.
  std::lock_guard write_lock(FRAME_WRITE_LOCK());
  std::optional<WindowFrame> frame;
  {
    std::lock_guard lock(pending.mutex);
    pending.state.deadline.reset();
    frame = std::exchange(pending.state.frame, std::nullopt);
  }
  write_if_located(frame);
}

void run_frame_saver() {
  auto& pending = PENDING_FRAME_SAVE();
  for (;;) {
    {
      std::unique_lock lock(pending.mutex);
      for (;;) {
        // The deadline is read again after each wake, because it may have moved or been cleared,
        // and a wait can end without a notification.
        if (!pending.state.deadline) {
          pending.changed.wait(lock);
        } else if (std::chrono::steady_clock::now() < *pending.state.deadline) {
          pending.changed.wait_until(lock, *pending.state.deadline);
        } else {
          break;
        }
      }
    }
    // The cell's mutex was released first: taking this lock while holding it would reverse the
    // order used elsewhere and could deadlock.
    std::lock_guard write_lock(FRAME_WRITE_LOCK());
    std::optional<WindowFrame> frame;
    {
      std::lock_guard lock(pending.mutex);
      // A later move may have pushed the deadline on, or a flush written the frame.
      if (pending.state.deadline && std::chrono::steady_clock::now() >= *pending.state.deadline) {
        pending.state.deadline.reset();
        frame = std::exchange(pending.state.frame, std::nullopt);
      }
    }
    // The cell is unlocked by now, so a slow disk does not hold up the recording of further moves.
    write_if_located(frame);
  }
}

}  // namespace vtl::desktop
