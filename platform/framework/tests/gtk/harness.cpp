/*
 * Builds an application, keeps its handle in one global and runs its main loop until a test ends
 * it. run_app stores the handle before the loop starts, so finish() has something to exit through.
 * The polls of wait_until and the overall timeout are GLib timers on that same loop, so neither
 * fires before it runs or while the main thread is blocked. Failed assertions become the exit
 * status twice over: finish() picks 1 itself, and the Exit event is checked again for failures
 * recorded after that or for an exit made elsewhere.
 */
#include "harness.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vtl::fw::testing_gtk {
namespace {

// Empty until run_app has built the application; finish() does nothing before then.
AppHandle g_app;

}  // namespace

// Labels are compiled as glob patterns and dereferenced at once, so each must be a valid pattern.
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
  // Keeps test processes that run side by side from sharing an identifier: process 4711 gets
  // "org.vortle.test.gtk4711".
  if (spec.context.config.identifier.empty()) {
    spec.context.config.identifier = "org.vortle.test.gtk" + std::to_string(::getpid());
  }
  auto built = build_app(std::move(spec));
  if (!built.ok()) {
    ADD_FAILURE() << "build_app: " << built.error();
    // _exit skips the usual flushing of stdio, so the failure text has to be pushed out first.
    std::fflush(nullptr);
    ::_exit(1);
  }
  g_app = (*built)->handle();
  g_timeout_add_seconds(
      static_cast<guint>(timeout.count()),
      +[](gpointer) -> gboolean {
        ADD_FAILURE() << "timed out";
        std::fflush(nullptr);
        ::_exit(1);
      },
      nullptr);
  (*built)->run([on_run_event](const AppHandle& app, const RunEvent& event) {
    // The test's handler comes first, so an assertion that fails in it during Exit still counts in
    // the check below.
    if (on_run_event) on_run_event(app, event);
    if (event.kind == RunEvent::Kind::Exit && ::testing::Test::HasFailure()) {
      std::fflush(nullptr);
      ::_exit(1);
    }
  });
  std::abort();  // run() never returns
}

std::string start_session_bus() {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  // It listens where the test's bus address points (in the test's folder, not in
  // /tmp); SIGTERM lets it remove its socket.
  const char* own = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string listen = std::string("--address=") + (own ? own : "");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(fds[1], 1);
    ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
             listen.c_str(), "--print-address=1", nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  // Blocks until the daemon prints its line. If it can't be started, the child exits, the pipe
  // closes and the address stays empty; that end is seen because the parent has closed its own
  // write end.
  std::string address;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') address.push_back(c);
  ::close(fds[0]);
  return address;
}

void finish() {
  if (g_app) g_app->exit(::testing::Test::HasFailure() ? 1 : 0);
}

// Takes one snapshot of parents and names first, then climbs from each process with a matching
// name towards this one.
std::vector<int> descendant_processes(const std::string& name) {
  std::map<int, int> parents;  // pid → parent
  std::map<int, std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between being listed and being read; it is skipped.
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid …": the name may hold spaces and parentheses.
    size_t close = line.rfind(')');
    size_t open = line.find('(');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    int pid = std::stoi(pid_text);
    parents[pid] = parent;
    // For "42 (a) b) S 7" the name is "a) b" and the parent 7.
    names[pid] = line.substr(open + 1, close - open - 1);
  }
  std::vector<int> found;
  const int self = ::getpid();
  for (const auto& [pid, comm] : names) {
    if (comm != name) continue;
    // Starts at the parent, so this process never lists itself. The climb gives up at pid 1, or at
    // 0 when a parent is not in the snapshot.
    for (int up = parents[pid]; up > 1; up = parents.count(up) ? parents[up] : 0) {
      if (up == self) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

void wait_until(std::function<bool()> check, std::function<void()> then) {
  struct Poll {
    std::function<bool()> check;
    std::function<void()> then;
  };
  // The first check comes after 20 ms, never inside this call. GLib calls the last function when
  // the source goes away, which frees the Poll after `then` has returned; `then` may therefore
  // start another wait, as Steps does.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      +[](gpointer data) -> gboolean {
        auto* poll = static_cast<Poll*>(data);
        if (!poll->check()) return G_SOURCE_CONTINUE;
        poll->then();
        return G_SOURCE_REMOVE;
      },
      new Poll{std::move(check), std::move(then)},
      +[](gpointer data) { delete static_cast<Poll*>(data); });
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
