#include "display.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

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

// Whether the server of display `number` takes connections: it told its number, but a
// server that lost a race for its sockets to another one starting at the same moment
// ends right after.
bool display_answers(pid_t server, const std::string& number) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = "/tmp/.X11-unix/X" + number;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (::waitpid(server, &status, WNOHANG) == server) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool up = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    if (fd >= 0) ::close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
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
    pid_t server = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                          "2560x1600x24", "-nolisten", "tcp"});
    ::close(fds[1]);
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty() && !display_answers(server, number)) {
      ::kill(server, SIGKILL);
      number.clear();
    }
  }
  if (number.empty()) {
    std::cerr << "could not start Xvfb\n";
    std::exit(1);
  }
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  if (window_manager) spawn({"openbox", "--sm-disable"});
}

}  // namespace vtl::fw::testing_gtk
