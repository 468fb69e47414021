// The single-instance claim on its own, and a second start of a real program.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "harness.h"
#include "single_instance.h"

namespace vtl::fw::testing_gtk {
namespace {

using gtk::SingleInstance;

std::string unique_identifier(const std::string& name) {
  return "org.vortle.test." + name + std::to_string(::getpid());
}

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
  ASSERT_TRUE(*first);
  Received received;
  (*first)->start([&](std::vector<std::string> args, std::string cwd) {
    std::lock_guard lock(received.mutex);
    received.calls.emplace_back(std::move(args), std::move(cwd));
    received.cv.notify_all();
  });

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
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, "/tmp/" + id + "-" + std::to_string(::getuid()) + ".sock");
  // A socket file nobody listens on, as a crashed instance leaves it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path->c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);

  auto claim = SingleInstance::claim_or_hand_over(id, {}, "/");
  ASSERT_TRUE(claim.ok()) << claim.error();
  EXPECT_TRUE(*claim);
}

TEST(FrameworkGtkSingleInstance, PathOfAnOddIdentifier) {
  auto path = SingleInstance::socket_path("a/b c..d");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, "/tmp/a_b_c..d-" + std::to_string(::getuid()) + ".sock");
  EXPECT_FALSE(SingleInstance::socket_path("").ok());
}

// Runs a program with its standard output on a pipe.
struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string buffer;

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
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (size_t nl = buffer.find('\n'); nl != std::string::npos) {
        std::string l = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[1024];
      ssize_t n = ::read(out, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }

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
  EXPECT_EQ(first.line(std::chrono::seconds(20)), "reply: pong");

  Child second = Child::start({VTL_EXAMPLE_PROGRAM, "--again", "x y"}, "/");
  EXPECT_EQ(second.exit_status(std::chrono::seconds(20)), 0);
  EXPECT_EQ(second.line(std::chrono::seconds(1)), std::nullopt);  // no window, no page

  EXPECT_EQ(first.line(std::chrono::seconds(20)),
            "second instance: [\"" VTL_EXAMPLE_PROGRAM "\",\"--again\",\"x y\"] /");
  EXPECT_EQ(first.exit_status(std::chrono::seconds(20)), 0);
}

}  // namespace
}  // namespace vtl::fw::testing_gtk
