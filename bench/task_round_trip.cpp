// An instant task command's round trip (game_capture in a window without a game, through
// the access table and the dispatcher on the framework's test double) with no wait
// pending and with 16 folder dialogs held open meanwhile. Batches of each alternate, so
// that a busy machine slows both alike; prints the median time per call of each and
// their ratio.
//
//   bench_task_round_trip [calls per batch] [batches]   (default 2000 and 11)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/access_table.h"
#include "src/main/dispatch.h"
#include "src/main/folders.h"
#include "src/main/main_window.h"
#include "vtl/fw/testing/fake.h"

using namespace vtl;
namespace fs = std::filesystem;

namespace {

constexpr int kWaits = 16;

// A stand-in osascript whose dialog stays open, without using the processor, while this
// process holds the lock on `lock`.
void write_dialog(const fs::path& bin, const fs::path& open_dir, const fs::path& lock) {
  fs::create_directories(bin);
  fs::create_directories(open_dir);
  std::ofstream(bin / "osascript")
      << "#!/bin/sh\ntouch '" << open_dir.string() << "/open.'$$\n"
      << "flock -s '" << lock.string() << "' true\n"
      << "rm -f '" << open_dir.string() << "/open.'$$\nprintf '/x/\\n'\n";
  fs::permissions(bin / "osascript", fs::perms::owner_all);
}

size_t count_in(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

void wait_for(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int batches = argc > 2 ? std::atoi(argv[2]) : 11;

  std::string pattern = (fs::temp_directory_path() / "vtl-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path open_dir = dir / "open", lock = dir / "lock";
  write_dialog(dir / "bin", open_dir, lock);
  const int lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  desktop::set_chooser_program_for_testing((dir / "bin/osascript").string());

  desktop::set_engine_url(Url::parse("http://127.0.0.1:4312/").value());
  fw::AppSpec spec;
  spec.context.access = desktop::build_command_access_table();
  spec.on_command = desktop::dispatch_command;
  auto app = fw::testing::FakeApp::create(std::move(spec));
  auto open_view = [&](const char* label) {
    fw::WindowDescription description;
    description.label = label;
    (void)app->build_window(std::move(description));
    auto view = app->fake_webview(label);
    view->set_current_url("http://127.0.0.1:4312/home");
    return view;
  };
  auto caller = open_view("main");
  auto waiter = open_view("page-1");

  auto batch = [&]() {
    size_t done = caller->replies().size();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
      caller->invoke("game_capture");
      caller->wait_for_replies(++done, std::chrono::hours(1));
    }
    std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    return took.count() / calls;
  };

  std::vector<double> idle, waiting;
  size_t waiter_replies = 0;
  for (int b = 0; b < batches; ++b) {
    (void)batch();  // each measured batch follows one unmeasured, alike in both states
    idle.push_back(batch());
    ::flock(lock_fd, LOCK_EX);
    for (int i = 0; i < kWaits; ++i) waiter->invoke("pick_folder");
    wait_for([&] { return count_in(open_dir) == kWaits; });
    (void)batch();  // meanwhile the dialogs' programs finish starting
    waiting.push_back(batch());
    if (waiter->replies().size() != waiter_replies) {
      std::fprintf(stderr, "a dialog answered while it was held open\n");
      return 1;
    }
    ::flock(lock_fd, LOCK_UN);
    waiter_replies += kWaits;
    waiter->wait_for_replies(waiter_replies, std::chrono::hours(1));
    wait_for([&] { return count_in(open_dir) == 0; });
  }
  fs::remove_all(dir);

  const double a = median(idle), b = median(waiting);
  std::printf("calls: %d per batch, %d batches of each\n", calls, batches);
  std::printf("instant task command, no wait pending: %.1f us per call (median)\n", a);
  std::printf("instant task command, %d waits pending: %.1f us per call (median)\n", kWaits, b);
  std::printf("ratio: %.2f (target <= 1.20)\n", b / a);
  return 0;
}
