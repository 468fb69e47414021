#include "display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vtl::fw::testing_gtk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderPrefix = "vtl-gtk-test-";

pid_t spawn(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // SIGTERM, not SIGKILL: the X server then removes what it made in /tmp.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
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

// A process id written in decimal, or 0.
pid_t parse_pid(std::string_view text) {
  pid_t pid = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  return error == std::errc() && end == text.data() + text.size() ? pid : 0;
}

// The process id in a test folder's name, or 0.
pid_t owner_of(std::string_view name) {
  return name.starts_with(kFolderPrefix) ? parse_pid(name.substr(kFolderPrefix.size())) : 0;
}

// Folders of test processes that were killed, watcher and all; never a running one's.
void clear_folders_of_ended_processes(const fs::path& temp) {
  std::vector<fs::path> ended;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(temp, ec)) {
    pid_t owner = owner_of(entry.path().filename().string());
    if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) ended.push_back(entry.path());
  }
  for (const auto& folder : ended) fs::remove_all(folder, ec);
}

// The processes whose parent is this one.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    pid_t pid = parse_pid(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == self) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

volatile sig_atomic_t g_test = 0;
volatile sig_atomic_t g_alarms = 0;

// The watcher: the test runs on in a child, and what it leaves running comes here as
// orphans (this process is their subreaper). Once the test has ended, the rest is
// asked to end, killed when it has not within a few seconds, and the folder goes;
// then this process ends as the test did. It never waits more than a few seconds
// longer for what will not end.
[[noreturn]] void watch(pid_t test, const fs::path& folder) {
  g_test = test;
  struct sigaction pass {};
  pass.sa_handler = +[](int signal) { ::kill(g_test, signal); };
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &pass, nullptr);
  int status = 0;
  bool test_ended = false;
  while (g_alarms < 2) {
    if (test_ended) {
      for (pid_t child : children()) ::kill(child, g_alarms > 0 ? SIGKILL : SIGTERM);
    }
    int ended_status = 0;
    pid_t ended = ::waitpid(-1, &ended_status, 0);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) break;  // no child left
    if (ended == test && !test_ended) {
      test_ended = true;
      status = ended_status;
      struct sigaction late {};
      late.sa_handler = +[](int) {  // no SA_RESTART: waitpid returns
        g_alarms = g_alarms + 1;
        if (g_alarms == 1) ::alarm(5);
      };
      ::sigaction(SIGALRM, &late, nullptr);
      ::alarm(10);
    }
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

fs::path make_test_folder() {
  const fs::path temp = fs::temp_directory_path();
  clear_folders_of_ended_processes(temp);
  fs::path folder = temp / (std::string(kFolderPrefix) + std::to_string(::getpid()));
  fs::create_directories(folder);
  for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    auto dir = folder / var;
    fs::create_directories(dir);
    ::setenv(var, dir.c_str(), 1);
  }
  // Sockets and caches that would otherwise go to /tmp (the single-instance claim,
  // PulseAudio's folder) land here.
  fs::path runtime = folder / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // A bus address of the test's own, where no bus listens unless a test starts one:
  // nothing then starts a session bus of the machine's on its own.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (runtime / "bus").string()).c_str(), 1);

  std::cout.flush();
  std::cerr.flush();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t test = ::fork();
  if (test < 0) {
    std::cerr << "could not start the test folder's watcher\n";
    std::exit(1);
  }
  if (test > 0) watch(test, folder);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  return folder;
}

}  // namespace

const fs::path& test_folder() {
  static const fs::path folder = make_test_folder();
  return folder;
}

void start_display(bool window_manager) {
  (void)test_folder();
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
    // Only the abstract socket, and no lock file where the server allows that (as
    // root): nothing in /tmp, even after a kill.
    std::vector<std::string> argv = {"Xvfb", display, "-displayfd", std::to_string(fds[1]),
                                     "-screen", "0", "2560x1600x24", "-nolisten", "tcp",
                                     "-nolisten", "unix", "-noreset"};
    if (::geteuid() == 0) argv.push_back("-nolock");
    pid_t server = spawn(argv);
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
