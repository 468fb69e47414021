#include "vtl/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "vtl/process.h"

namespace vtl::files {

namespace {

Error system_error(int error) {
  return Error{process::system_text(error)};
}

// What reading a file of this kind would mean: a folder says so itself; a FIFO or
// device would block or never end, so it is no file to read at all.
Error not_a_file(mode_t mode) {
  return system_error(S_ISDIR(mode) ? EISDIR : EINVAL);
}

void (*before_open_hook)(const std::filesystem::path&) = nullptr;

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  // Looked at first, so that no device is even opened (opening some has effects).
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) return system_error(errno);
  if (!S_ISREG(named.st_mode)) return not_a_file(named.st_mode);
  if (before_open_hook) before_open_hook(path);
  // Non-blocking, so that a FIFO put in its place since cannot hold the open; what the
  // descriptor really is shows in fstat.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return system_error(errno);
  Descriptor file(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return system_error(errno);
  if (!S_ISREG(opened.st_mode)) return not_a_file(opened.st_mode);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return system_error(errno);

  // Straight into one string of the reported size, then on to the end of a file that
  // grew meanwhile.
  std::string bytes(static_cast<size_t>(std::max<off_t>(opened.st_size, 0)), '\0');
  size_t used = 0;
  auto read_some = [&](char* into, size_t room) -> ssize_t {
    for (;;) {
      ssize_t got = ::read(fd, into, room);
      if (got >= 0 || errno != EINTR) return got;
    }
  };
  while (used < bytes.size()) {
    ssize_t got = read_some(bytes.data() + used, bytes.size() - used);
    if (got < 0) return system_error(errno);
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  bytes.resize(used);
  char chunk[16 * 1024];
  for (;;) {
    ssize_t got = read_some(chunk, sizeof chunk);
    if (got < 0) return system_error(errno);
    if (got == 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return bytes;
}

void set_before_open_hook_for_testing(void (*hook)(const std::filesystem::path& path)) {
  before_open_hook = hook;
}

}  // namespace vtl::files
