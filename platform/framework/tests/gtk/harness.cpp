#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

namespace vtl::fw::testing_gtk {
namespace {

AppHandle g_app;

pid_t spawn(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

void start_display(bool window_manager) {
  auto home = std::filesystem::temp_directory_path() /
              ("vtl-gtk-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    auto dir = home / var;
    std::filesystem::create_directories(dir);
    ::setenv(var, dir.c_str(), 1);
  }
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  // WebKit refuses its sandbox as root; tests (never the product) turn it off then.
  if (::getuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  if (std::getenv("VTL_TEST_DISPLAY")) return;

  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "2560x1600x24",
         "-nolisten", "tcp"});
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  ::close(fds[0]);
  if (number.empty()) {
    std::cerr << "could not start Xvfb\n";
    std::exit(1);
  }
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  if (window_manager) spawn({"openbox", "--sm-disable"});
}

CommandGrant loopback_grant(std::vector<std::string> labels) {
  CommandGrant grant;
  for (const auto& l : labels) grant.webview_labels.push_back(*Glob::compile(l));
  grant.context = CallerContext::remote(*UrlPattern::compile("http://127.0.0.1:*"));
  return grant;
}

CommandGrant local_grant(std::vector<std::string> labels) {
  CommandGrant grant;
  for (const auto& l : labels) grant.webview_labels.push_back(*Glob::compile(l));
  grant.context = CallerContext::local();
  return grant;
}

void run_app(AppSpec spec, std::chrono::seconds timeout, RunEventHandler on_run_event) {
  if (spec.context.config.identifier.empty()) {
    spec.context.config.identifier = "org.vortle.test.gtk" + std::to_string(::getpid());
  }
  auto built = build_app(std::move(spec));
  if (!built.ok()) {
    ADD_FAILURE() << "build_app: " << built.error();
    std::fflush(nullptr);
    ::_exit(1);
  }
  g_app = (*built)->handle();
  g_timeout_add_seconds(static_cast<guint>(timeout.count()), +[](gpointer) -> gboolean {
    ADD_FAILURE() << "timed out";
    std::fflush(nullptr);
    ::_exit(1);
  }, nullptr);
  (*built)->run([on_run_event](const AppHandle& app, const RunEvent& event) {
    if (on_run_event) on_run_event(app, event);
    if (event.kind == RunEvent::Kind::Exit && ::testing::Test::HasFailure()) {
      std::fflush(nullptr);
      ::_exit(1);
    }
  });
  std::abort();  // run() never returns
}

void finish() {
  if (g_app) g_app->exit(::testing::Test::HasFailure() ? 1 : 0);
}

void wait_until(std::function<bool()> check, std::function<void()> then) {
  struct Poll {
    std::function<bool()> check;
    std::function<void()> then;
  };
  g_timeout_add_full(G_PRIORITY_DEFAULT, 20, +[](gpointer data) -> gboolean {
    auto* poll = static_cast<Poll*>(data);
    if (!poll->check()) return G_SOURCE_CONTINUE;
    poll->then();
    return G_SOURCE_REMOVE;
  }, new Poll{std::move(check), std::move(then)}, +[](gpointer data) { delete static_cast<Poll*>(data); });
}

}  // namespace vtl::fw::testing_gtk

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!::testing::GTEST_FLAG(list_tests)) {
    // Window states need a window manager; the rest do not mind one.
    vtl::fw::testing_gtk::start_display(true);
  }
  return RUN_ALL_TESTS();
}
