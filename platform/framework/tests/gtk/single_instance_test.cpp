// The single-instance claim on its own, and a second start of a real program.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "harness.h"
#include "single_instance.h"

namespace vtl::fw::testing_gtk {
namespace {

using gtk::SingleInstance;

// Exercises claim_or_hand_over, whose successful result has three forms: an instance that holds
// the claim, null when the arguments went to a running instance, and an instance without the claim
// when the listener belongs to someone else. The tests start a listener, make further starts under
// the same identifier and look at what the listener received. Identifiers carry the process id, so
// test runs side by side do not meet on one socket. The last test does the same with two processes
// of a real program, read through pipes.
std::string unique_identifier(const std::string& name) {
  return "org.vortle.test." + name + std::to_string(::getpid());
}

// Collects what a listener is handed. The callback adds under the mutex and notifies; wait_for
// checks the count itself, so a call that came before the wait is not missed. It gives up with
// false after ten seconds.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> calls;
  bool wait_for(size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= n; });
  }
};

TEST(FrameworkGtkSingleInstance, SecondStartHandsOverToTheClaim) {
  std::string id = unique_identifier("claim");
  auto first = SingleInstance::claim_or_hand_over(id, {"a"}, "/");
  ASSERT_TRUE(first.ok()) << first.error();
  // Not null means this start is to run on; null would mean it had been handed over.
  ASSERT_TRUE(*first);
  Received received;
  (*first)->start([&](std::vector<std::string> args, std::string cwd) {
    std::lock_guard lock(received.mutex);
    received.calls.emplace_back(std::move(args), std::move(cwd));
    received.cv.notify_all();
  });

  // The space and the empty last argument show that arguments keep their boundaries on the way:
  // three go in and three must come out.
  auto second = SingleInstance::claim_or_hand_over(id, {"prog", "x y", ""}, "/some where");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(*second);  // handed over
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.calls[0].first, (std::vector<std::string>{"prog", "x y", ""}));
  EXPECT_EQ(received.calls[0].second, "/some where");

  // Released, the next start claims it anew.
  (*first)->release();
  auto third = SingleInstance::claim_or_hand_over(id, {}, "/");
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_TRUE(*third);
}

TEST(FrameworkGtkSingleInstance, StaleSocketIsReplaced) {
  std::string id = unique_identifier("stale");
  auto path = SingleInstance::socket_path(id);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, SingleInstance::socket_folder().value() + "/" + id + ".sock");
  // A socket file nobody listens on, as a crashed instance leaves it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path->c_str());
  // Binding creates the file, and closing the descriptor does not remove it. As listen was never
  // called, a connection to it is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);

  auto claim = SingleInstance::claim_or_hand_over(id, {}, "/");
  ASSERT_TRUE(claim.ok()) << claim.error();
  ASSERT_TRUE(*claim);
  // An instance running without the claim would also be non-null, so the claim itself is checked.
  EXPECT_TRUE((*claim)->claimed());
}

TEST(FrameworkGtkSingleInstance, PathOfAnOddIdentifier) {
  auto path = SingleInstance::socket_path("a/b c..d");
  ASSERT_TRUE(path.ok());
  // Slash and space each become an underscore while dots stay. With no slash left, ".." cannot
  // lead out of the folder.
  EXPECT_EQ(*path, SingleInstance::socket_folder().value() + "/a_b_c..d.sock");
  EXPECT_FALSE(SingleInstance::socket_path("").ok());
}

// The socket lives where only this user can reach it: the runtime folder when it is
// a private folder of ours, else a private folder in /tmp.
TEST(FrameworkGtkSingleInstance, SocketFolderIsPrivate) {
  // Folders short enough to hold a socket, in /tmp when the temporary folder's own path
  // is too long for that.
  std::string base = test_folder() / "s";
  const bool in_test_folder = base.size() <= 36;
  if (in_test_folder) {
    ASSERT_TRUE(std::filesystem::create_directory(base));
  } else {
    char base_template[] = "/tmp/vtl-si-XXXXXX";
    ASSERT_TRUE(::mkdtemp(base_template));
    base = base_template;
  }
  const std::string fallback = "/tmp/vtl-" + std::to_string(::getuid());
  // A fallback that the test made goes with it, unless another program's claim is in
  // it by then (rmdir leaves a folder that is not empty).
  struct stat info;
  const bool fallback_existed = ::lstat(fallback.c_str(), &info) == 0;
  auto folder = [&](const std::string& name, mode_t mode) {
    std::string path = base + "/" + name;
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  };
  const std::string own = folder("own", 0700);
  const std::string open = folder("open", 0755);
  const std::string shared = folder("shared", 0770);
  const std::string link = base + "/link";
  ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
  const std::string file = base + "/file";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {own, own},
      {std::nullopt, fallback},
      {"", fallback},
      {open, fallback},
      {shared, fallback},
      {link, fallback},
      {file, fallback},
      {"relative/run", fallback},
      {base + "/missing", fallback},
      {"/" + std::string(200, 'x'), fallback},
  };
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const auto& [runtime, want] : cases) {
    if (runtime) {
      ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(SingleInstance::socket_folder().value_or("error"), want) << runtime.value_or("unset");
  }
  if (before) {
    ::setenv("XDG_RUNTIME_DIR", before->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  const bool made = ::lstat(fallback.c_str(), &info) == 0;
  if (!fallback_existed) ::rmdir(fallback.c_str());
  if (!in_test_folder) std::filesystem::remove_all(base);
  ASSERT_TRUE(made);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::getuid());
}

// Another user's listener on the path gets nothing, and this start runs on its own.
// Here the kernel's answer on the listener is stood in for; the next test, where it
// can, makes a real listener of another user.
TEST(FrameworkGtkSingleInstance, ListenerOfAnotherUserGetsNothing) {
  std::string id = unique_identifier("foreign");
  auto first = SingleInstance::claim_or_hand_over(id, {}, "/");
  ASSERT_TRUE(first.ok() && *first && (*first)->claimed());
  Received received;
  (*first)->start([&](std::vector<std::string> args, std::string cwd) {
    std::lock_guard lock(received.mutex);
    received.calls.emplace_back(std::move(args), std::move(cwd));
    received.cv.notify_all();
  });
  SingleInstance::set_peer_uid_for_testing([](int) { return ::getuid() + 1; });
  auto second = SingleInstance::claim_or_hand_over(id, {"secret"}, "/private");
  SingleInstance::set_peer_uid_for_testing({});
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_TRUE(*second);  // not handed over
  EXPECT_FALSE((*second)->claimed());
  (*second)->release();  // an instance on its own has nothing to release

  // Unknown credentials count as foreign too.
  SingleInstance::set_peer_uid_for_testing([](int) { return std::optional<uid_t>(); });
  auto unknown = SingleInstance::claim_or_hand_over(id, {"secret"}, "/private");
  SingleInstance::set_peer_uid_for_testing({});
  ASSERT_TRUE(unknown.ok() && *unknown);
  EXPECT_FALSE((*unknown)->claimed());

  // The listener heard only the start after them, served in order.
  auto third = SingleInstance::claim_or_hand_over(id, {"mine"}, "/");
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_FALSE(*third);
  ASSERT_TRUE(received.wait_for(1));
  std::lock_guard lock(received.mutex);
  ASSERT_EQ(received.calls.size(), 1u);
  EXPECT_EQ(received.calls[0].first, std::vector<std::string>{"mine"});
}

// A real listener of another user (root makes one: the socket is bound as root, then
// the listening process becomes "nobody", whose credentials the kernel then reports).
TEST(FrameworkGtkSingleInstance, RealListenerOfAnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  std::string id = unique_identifier("nobody");
  auto path = SingleInstance::socket_path(id);
  ASSERT_TRUE(path.ok()) << path.error();
  // One pipe tells the parent that the child is listening, the other brings back how many bytes
  // the child was sent.
  int ready[2], heard[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(heard), 0);
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path->c_str());
    // Each failing step has its own exit code. _exit leaves at once, without running the exit
    // handlers copied from the test process.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
    // The group goes first, as a process that has given up root may no longer change it. Listening
    // follows, because Linux reports the credentials the listener had when it called listen.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    if (::listen(fd, 4) != 0) ::_exit(4);
    (void)!::write(ready[1], "r", 1);
    int client = ::accept(fd, nullptr, nullptr);
    size_t total = 0;
    char buffer[256];
    pollfd p{client, POLLIN, 0};
    // Counts until the other side closes or stays quiet for ten seconds. A start that connects and
    // leaves without writing gives 0.
    while (::poll(&p, 1, 10000) > 0) {
      ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    std::string count = std::to_string(total);
    (void)!::write(heard[1], count.data(), count.size());
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(heard[1]);
  char r = 0;
  pollfd wait_ready{ready[0], POLLIN, 0};
  ASSERT_GT(::poll(&wait_ready, 1, 10000), 0);
  // If the child fails early, its end of the pipe closes and the read returns 0 instead of 1. This
  // works because the parent has closed its own copy of the writing end.
  ASSERT_EQ(::read(ready[0], &r, 1), 1);

  auto start = SingleInstance::claim_or_hand_over(id, {"secret"}, "/private");
  ASSERT_TRUE(start.ok()) << start.error();
  ASSERT_TRUE(*start);
  EXPECT_FALSE((*start)->claimed());

  char count[32] = {};
  pollfd wait_heard{heard[0], POLLIN, 0};
  // Longer than the ten seconds the child may wait for data, so its count arrives first.
  ASSERT_GT(::poll(&wait_heard, 1, 20000), 0);
  ASSERT_GT(::read(heard[0], count, sizeof count - 1), 0);
  EXPECT_STREQ(count, "0");  // not one byte of the arguments
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(ready[0]);
  ::close(heard[0]);
  ::unlink(path->c_str());
}

// Runs a program with its standard output on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
  // Output read but not yet returned as a line; it carries over from one call to the next.
  std::string buffer;

  // Forks and runs argv[0] in the folder cwd, or in the current one when it is null. The child
  // exits with 126 if the folder cannot be entered and 127 if the program cannot be run.
  static Child start(std::vector<std::string> argv, const char* cwd) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      if (cwd && ::chdir(cwd) != 0) ::_exit(126);
      std::vector<char*> args;
      // execv wants writable pointers with a null at the end; they point into this function's own
      // copy of argv.
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    child.out = fds[0];
    return child;
  }

  // The next line of output, or none after `timeout`.
  std::optional<std::string> line(std::chrono::seconds timeout) {
    // Fixed once, so output that comes in pieces does not start the time anew.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Looked at before reading, since one read may bring several lines: "a\nb\n" returns "a" and
      // keeps "b\n" for the next call.
      if (size_t nl = buffer.find('\n'); nl != std::string::npos) {
        std::string l = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out, POLLIN, 0};
      // The remaining time is tested first, because poll takes a negative timeout as waiting
      // without end.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[1024];
      ssize_t n = ::read(out, chunk, sizeof chunk);
      // At the end of output, text without a closing newline stays in the buffer and is not
      // returned.
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  // Asks every 20 ms and kills a process that outlasts the timeout. One ended by a signal gives
  // 128 plus its number, so 137 for SIGKILL. Call it once per child: after waitpid has collected
  // the process, the pid no longer names it.
  std::optional<int> exit_status(std::chrono::seconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    return std::nullopt;
  }
};

TEST(FrameworkGtkSingleInstance, ExampleProgramHandsOverToTheRunningOne) {
  ::setenv("VTL_EXAMPLE_IDENTIFIER", unique_identifier("example").c_str(), 1);
  Child first = Child::start({VTL_EXAMPLE_PROGRAM}, nullptr);
  // Waiting for this line makes sure the first program is up before the second starts. Both
  // inherit the identifier set above.
  EXPECT_EQ(first.line(std::chrono::seconds(20)), "reply: pong");

  Child second = Child::start({VTL_EXAMPLE_PROGRAM, "--again", "x y"}, "/");
  EXPECT_EQ(second.exit_status(std::chrono::seconds(20)), 0);
  // The second program has ended and its pipe is closed, so this returns without waiting out the
  // second.
  EXPECT_EQ(second.line(std::chrono::seconds(1)), std::nullopt);  // no window, no page

  // The first program prints the arguments with the program path in front, then the folder the
  // second was started in.
  EXPECT_EQ(first.line(std::chrono::seconds(20)),
            "second instance: [\"" VTL_EXAMPLE_PROGRAM "\",\"--again\",\"x y\"] /");
  EXPECT_EQ(first.exit_status(std::chrono::seconds(20)), 0);
}

}  // namespace
}  // namespace vtl::fw::testing_gtk
