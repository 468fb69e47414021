#include "display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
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
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (::waitpid(server, &status, WNOHANG) == server) return false;
    if (Display* display = XOpenDisplay((":" + number).c_str())) {
      XCloseDisplay(display);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Whether a window manager has taken display `number` (it sets the root window's
// _NET_SUPPORTING_WM_CHECK once it is done starting).
bool window_manager_ready(const std::string& number) {
  Display* display = XOpenDisplay((":" + number).c_str());
  if (!display) return false;
  Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  bool ready = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                  XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
               items == 1;
  if (data) XFree(data);
  XCloseDisplay(display);
  return ready;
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
  // One server per test process: a second would only race the first for its number.
  static bool started = false;
  if (started) return;
  started = true;

  // Many servers start at once when tests run in parallel, and letting each pick the
  // first free display makes them race for the same numbers (one then serves another's
  // clients and takes them down when it ends). A number of our own, from the process id,
  // keeps them apart; a failed start is tried again on another.
  std::string number;
  for (int attempt = 0; attempt < 5 && number.empty(); ++attempt) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    std::string display =
        ":" + std::to_string(1000 + (static_cast<long>(::getpid()) + attempt * 7919L) % 60000);
    pid_t server = spawn({"Xvfb", display, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                          "2560x1600x24", "-nolisten", "tcp", "-noreset"});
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
  if (window_manager) {
    // Clients that connect while the window manager starts up can be turned away.
    spawn({"openbox", "--sm-disable"});
    for (int i = 0; i < 200 && !window_manager_ready(number); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
}

}  // namespace vtl::fw::testing_gtk
