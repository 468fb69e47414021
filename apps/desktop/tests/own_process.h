// Tests that need a process of their own: one whose process-wide state is still fresh,
// or one without the superuser's rights.
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "vtl/json.h"
#include "vtl/process.h"

namespace vtl::desktop::testing {

inline constexpr char kRerunVariable[] = "VTL_TEST_RERUN";

// Runs the current test again, alone, in a new process of this program, and reports
// its outcome here: for a test that needs process-wide state that an earlier test of
// this process has set for good (the engine address, recorded once, is never cleared).
inline void rerun_in_fresh_process() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (std::getenv(kRerunVariable)) {
    FAIL() << "the state is not fresh in a process of its own either";
  }
  auto self = process::current_executable();
  ASSERT_TRUE(self);
  ::setenv(kRerunVariable, "1", 1);
  auto run = process::run(self->string(), {std::string("--gtest_filter=") +
                                           test->test_suite_name() + "." + test->name()});
  ::unsetenv(kRerunVariable);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
  EXPECT_NE(run->out.find("[  PASSED  ] 1 test."), std::string::npos) << run->out;
}

// What `body` answers when it runs as the user "nobody": in a child process when this
// one is the superuser (whom no file permission refuses), else here. The child's
// failure to become nobody or to answer fails the test and answers null.
inline Json as_unprivileged(const std::function<Json()>& body) {
  if (::geteuid() != 0) return body();
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) {
    ADD_FAILURE() << "no user nobody";
    return nullptr;
  }
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe: " << process::system_text(errno);
    return nullptr;
  }
  pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork: " << process::system_text(errno);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return nullptr;
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
        ::setuid(nobody->pw_uid) != 0) {
      ::_exit(2);
    }
    const std::string answer = json::to_compact(body());
    ssize_t written = ::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 3);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the unprivileged child ended with status " << status;
    return nullptr;
  }
  auto parsed = json::parse(answer);
  if (!parsed.ok()) ADD_FAILURE() << parsed.error();
  return parsed.ok() ? *parsed : Json();
}

}  // namespace vtl::desktop::testing
