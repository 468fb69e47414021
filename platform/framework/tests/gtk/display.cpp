#include "display.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace vtl::fw::testing_gtk {
namespace {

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
  auto home =
      std::filesystem::temp_directory_path() / ("vtl-gtk-test-" + std::to_string(::getpid()));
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

  // Xvfb picks a free display itself; servers starting at the same moment can still
  // collide, so a failed start is tried again.
  std::string number;
  for (int attempt = 0; attempt < 3 && number.empty(); ++attempt) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "2560x1600x24",
           "-nolisten", "tcp"});
    ::close(fds[1]);
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
  }
  if (number.empty()) {
    std::cerr << "could not start Xvfb\n";
    std::exit(1);
  }
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  if (window_manager) spawn({"openbox", "--sm-disable"});
}

}  // namespace vtl::fw::testing_gtk
