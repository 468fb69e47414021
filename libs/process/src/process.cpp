#include "vtl/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace vtl::process {

std::string system_text(int error) {
  char buf[256];
  return strerror_r(error, buf, sizeof buf);  // the GNU form; thread-safe unlike strerror
}

namespace {

Error system_error(int error) {
  return Error{system_text(error)};
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Keeps our descriptors above 2, so that placing the child's standard streams with dup2
// can never overwrite one of them (it happens when the process was started with 0-2 closed).
Result<Fd> above_stdio(int fd) {
  if (fd < 0) return system_error(errno);
  if (fd > 2) return Fd(fd);
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  close(fd);
  if (moved < 0) return system_error(error);
  return Fd(moved);
}

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec, so that programs started by other threads never hold our ends open.
  if (pipe2(fds, O_CLOEXEC) != 0) return system_error(errno);
  Fd r(fds[0]);
  Fd w(fds[1]);
  auto read_end = above_stdio(r.release());
  if (!read_end.ok()) return std::move(read_end).take_error();
  auto write_end = above_stdio(w.release());
  if (!write_end.ok()) return std::move(write_end).take_error();
  return Pipe{std::move(read_end).value(), std::move(write_end).value()};
}

Result<Fd> open_null() {
  return above_stdio(open("/dev/null", O_RDWR | O_CLOEXEC));
}

// Everything the child needs, prepared before fork: after fork only async-signal-safe calls
// are allowed, so nothing below may allocate.
struct ChildPlan {
  std::vector<std::string> candidates;  // paths to try in order (PATH lookup done up front)
  std::vector<std::string> arg_storage;
  std::vector<char*> argv;
  int stdio[3] = {-1, -1, -1};  // -1: inherit
  bool new_process_group = false;
  int error_fd = -1;  // close-on-exec; receives errno when the program cannot be started
  bool hand_over_error_fd = false;  // the program gets it as kStartReportFd
  std::vector<std::string> env_storage;  // empty: our environment
  std::vector<char*> envp;
};

Result<ChildPlan> make_plan(const std::string& program, const std::vector<std::string>& args) {
  ChildPlan plan;
  if (program.empty()) return system_error(ENOENT);
  if (program.find('\0') != std::string::npos) return system_error(EINVAL);
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) return system_error(EINVAL);
  }
  if (program.find('/') != std::string::npos) {
    plan.candidates.push_back(program);
  } else {
    const char* env_path = std::getenv("PATH");
    const std::string_view path = env_path != nullptr ? env_path : "/bin:/usr/bin";
    size_t start = 0;
    while (start <= path.size()) {
      size_t colon = path.find(':', start);
      if (colon == std::string_view::npos) colon = path.size();
      const std::string_view dir = path.substr(start, colon - start);
      plan.candidates.push_back(dir.empty() ? "./" + program : std::string(dir) + "/" + program);
      start = colon + 1;
    }
  }
  plan.arg_storage.reserve(args.size() + 1);
  plan.arg_storage.push_back(program);
  plan.arg_storage.insert(plan.arg_storage.end(), args.begin(), args.end());
  for (auto& arg : plan.arg_storage) plan.argv.push_back(arg.data());
  plan.argv.push_back(nullptr);
  return plan;
}

// The program's environment: ours with the start report's descriptor named.
void hand_over_start_report(ChildPlan& plan) {
  plan.hand_over_error_fd = true;
  const std::string prefix = std::string(kStartReportVariable) + "=";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with(prefix)) continue;
    plan.env_storage.emplace_back(*entry);
  }
  plan.env_storage.push_back(prefix + std::to_string(kStartReportFd));
  for (auto& entry : plan.env_storage) plan.envp.push_back(entry.data());
  plan.envp.push_back(nullptr);
}

void report_errno(int fd, int error) {
  while (write(fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
}

// Marks every descriptor above 2 close-on-exec; the error pipe stays usable until exec.
void close_inherited_on_exec() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11 (or a filter refusing the call): walk /proc/self/fd with the raw
  // directory call, which does not allocate.
  const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(dirent64) char buf[4096];
  ssize_t n;
  while ((n = getdents64(dir, buf, sizeof buf)) > 0) {
    for (ssize_t off = 0; off < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buf + off);
      off += entry->d_reclen;
      int fd = 0;
      const char* c = entry->d_name;
      if (*c < '0' || *c > '9') continue;
      for (; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
      if (fd > 2 && fd != dir) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  close(dir);
}

// Runs in the forked child with every signal blocked; never returns.
[[noreturn]] void exec_child(const ChildPlan& plan) {
  // Our handlers must not run in the child before exec, and an ignored SIGPIPE would break
  // pipelines in the program; everything else ignored stays ignored, as exec keeps it.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old = {};
    if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_DFL) continue;
    if (old.sa_handler == SIG_IGN && sig != SIGPIPE) continue;
    sigaction(sig, &dfl, nullptr);
  }

  if (plan.new_process_group && setpgid(0, 0) != 0) {
    report_errno(plan.error_fd, errno);
    _exit(127);
  }
  for (int target = 0; target < 3; ++target) {
    if (plan.stdio[target] >= 0 && dup2(plan.stdio[target], target) < 0) {
      report_errno(plan.error_fd, errno);
      _exit(127);
    }
  }
  close_inherited_on_exec();
  // The error pipe's write end stays open in the program under its agreed number (dup2
  // leaves the copy without close-on-exec); the original still reports a failed exec.
  if (plan.hand_over_error_fd) {
    const int handed = plan.error_fd == kStartReportFd
                           ? fcntl(kStartReportFd, F_SETFD, 0)
                           : dup2(plan.error_fd, kStartReportFd);
    if (handed < 0) {
      report_errno(plan.error_fd, errno);
      _exit(127);
    }
  }

  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // The PATH search of execvp: skip entries that do not hold the program, remember that one
  // was found but refused, and stop at any other error.
  int error = ENOENT;
  bool refused = false;
  for (const auto& candidate : plan.candidates) {
    execve(candidate.c_str(), plan.argv.data(), plan.envp.empty() ? environ : plan.envp.data());
    error = errno;
    if (error == EACCES) {
      refused = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ELOOP && error != ENAMETOOLONG &&
               error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
      break;
    }
  }
  if (refused && (error == ENOENT || error == ENOTDIR)) error = EACCES;
  report_errno(plan.error_fd, error);
  _exit(127);
}

// fork with every signal blocked in this thread, so no handler of ours runs in the child.
// Only this thread's mask changes; no disposition of the process is touched.
template <class InChild>
pid_t fork_blocked(InChild&& in_child) {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) in_child();
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return pid;
}

// Answers the child's errno sent before exec, or 0 once exec closed the pipe.
int read_start_error(int fd) {
  int error = 0;
  size_t got = 0;
  while (got < sizeof error) {
    const ssize_t n = read(fd, reinterpret_cast<char*>(&error) + got, sizeof error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == sizeof error ? error : 0;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

Result<Output> run(const std::string& program, const std::vector<std::string>& args) {
  auto plan = make_plan(program, args);
  if (!plan.ok()) return std::move(plan).take_error();
  auto null = open_null();
  if (!null.ok()) return std::move(null).take_error();
  auto out = make_pipe();
  if (!out.ok()) return std::move(out).take_error();
  auto err = make_pipe();
  if (!err.ok()) return std::move(err).take_error();
  auto start = make_pipe();
  if (!start.ok()) return std::move(start).take_error();
  plan->stdio[0] = null->get();
  plan->stdio[1] = out->write.get();
  plan->stdio[2] = err->write.get();
  plan->error_fd = start->write.get();

  const ChildPlan& ready = *plan;
  const pid_t pid = fork_blocked([&] { exec_child(ready); });
  if (pid < 0) return system_error(errno);
  null->reset();
  out->write.reset();
  err->write.reset();
  start->write.reset();

  if (const int error = read_start_error(start->read.get()); error != 0) {
    wait_for(pid);
    return system_error(error);
  }

  // Both streams at once: a program that fills one pipe while we wait on the other would
  // otherwise block forever.
  Output output;
  pollfd fds[2] = {{out->read.get(), POLLIN, 0}, {err->read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&output.out, &output.err};
  int open_streams = 2;
  int poll_error = 0;
  char buf[65536];
  while (open_streams > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      poll_error = errno;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  // Closing our ends first lets a program still writing end with EPIPE instead of hanging.
  out->read.reset();
  err->read.reset();
  const int status = wait_for(pid);
  if (poll_error != 0) return system_error(poll_error);
  if (status >= 0 && WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
  return output;
}

Status spawn_detached(const std::string& program, const std::vector<std::string>& args,
                      DetachOptions options) {
  auto plan = make_plan(program, args);
  if (!plan.ok()) return std::move(plan).take_error();
  Fd null;
  if (options.null_stdio) {
    auto opened = open_null();
    if (!opened.ok()) return std::move(opened).take_error();
    null = std::move(opened).value();
    for (int& fd : plan->stdio) fd = null.get();
  }
  auto start = make_pipe();
  if (!start.ok()) return std::move(start).take_error();
  plan->new_process_group = options.new_process_group;
  plan->error_fd = start->write.get();
  if (options.program_reports_start) hand_over_start_report(*plan);

  // Double fork: the middle process ends at once and is reaped here, so the program is
  // adopted by init and never becomes our zombie.
  const ChildPlan& ready = *plan;
  const pid_t middle = fork_blocked([&] {
    const pid_t pid = fork();
    if (pid == 0) exec_child(ready);
    if (pid < 0) report_errno(ready.error_fd, errno);
    _exit(0);
  });
  if (middle < 0) return system_error(errno);
  start->write.reset();
  null.reset();
  wait_for(middle);
  if (const int error = read_start_error(start->read.get()); error != 0) {
    return system_error(error);
  }
  return ok_status();
}

namespace {

// Length of the well-formed UTF-8 sequence at `i` (valid = true), or of the maximal subpart
// of one to be replaced by a single U+FFFD (valid = false).
size_t sequence_at(std::string_view s, size_t i, bool& valid) {
  const auto b = static_cast<unsigned char>(s[i]);
  valid = true;
  if (b < 0x80) return 1;
  size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2, hi = 0x9F;  // no surrogates
  } else if (b == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3, hi = 0x8F;  // nothing above U+10FFFF
  } else {
    valid = false;
    return 1;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      valid = false;
      return k;
    }
    const auto c = static_cast<unsigned char>(s[i + k]);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) {
      valid = false;
      return k;
    }
  }
  return need + 1;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    bool valid = false;
    const size_t n = sequence_at(bytes, i, valid);
    if (valid) {
      out.append(bytes.substr(i, n));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += n;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    bool valid = false;
    i += sequence_at(bytes, i, valid);
    if (!valid) return false;
  }
  return true;
}

std::string trim(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::filesystem::path> current_executable() {
  std::string buf(256, '\0');
  while (true) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);  // possibly cut short: try again with more room
  }
}

}  // namespace vtl::process
