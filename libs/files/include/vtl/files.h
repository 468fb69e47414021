// Reading files that others may have put in place: whatever sits there, the read
// neither blocks nor runs away.
#pragma once

#include <filesystem>
#include <string>

#include "vtl/result.h"

namespace vtl::files {

// Closes a file descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole of the regular file at `path` (symbolic links followed), as raw bytes. A
// folder, FIFO, device or socket in its place is refused without being read ("Is a
// directory" for a folder, "Invalid argument" for the rest), and the open never waits
// for a writer. Other errors are the system's texts.
Result<std::string> read_regular_file(const std::filesystem::path& path);

// Called with the path between the look at it and its open; none by default.
void set_before_open_hook_for_testing(void (*hook)(const std::filesystem::path& path));

}  // namespace vtl::files
