// A stub `open` on a search path of the test's own, recording every run's arguments.
// Stand-ins beside the test program would answer in its place (and reach the desktop),
// so a test that uses the stub first makes sure it runs where none are beside it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/main/address_rules.h"
#include "src/main/programs.h"
#include "tests/core_test_support.h"
#include "vtl/process.h"

namespace vtl::desktop::testing {

class OpenStub {
 public:
  OpenStub() {
    write_script(dir_ / "bin" / "open",
                 "line=''\nfor a in \"$@\"; do line=\"$line[$a]\"; done\n"
                 "printf '%s\\n' \"$line\" >> '" +
                     log().string() + "'\n");
    const char* path = std::getenv("PATH");
    env_.set("PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  }

  // Every run so far, its arguments each in brackets: "[-R][/home/x]".
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log()).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Waits until `count` runs are recorded.
  bool wait_for_runs(size_t count) const {
    return wait_until([&] { return runs().size() >= count; });
  }

  // Waits until whatever was started before has been recorded: a marker run is started
  // last and awaited, then the runs before it are answered.
  std::vector<std::string> settled_runs() const {
    auto marker = Url::parse("https://settled.invalid/");
    open_in_browser(*marker);
    const std::string mark = "[https://settled.invalid/]";
    wait_until([&] {
      for (const auto& run : runs()) {
        if (run == mark) return true;
      }
      return false;
    });
    // Runs started just before the marker may land a moment after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> before;
    for (const auto& run : runs()) {
      if (run != mark) before.push_back(run);
    }
    std::filesystem::remove(log());
    return before;
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  std::filesystem::path log() const { return dir_ / "open.log"; }

  TempDir dir_;
  ScopedEnv env_;
};

// Whether a stand-in `open` beside this program would be run in place of the stub.
inline bool standins_beside_program() {
  return system_program("open") != "open";
}

// Runs the current test in a copy of this program kept in a folder with no stand-ins;
// answers whether it passed.
inline ::testing::AssertionResult run_current_test_without_standins() {
  TempDir copy;
  auto self = process::current_executable();
  if (!self) return ::testing::AssertionFailure() << "no executable path";
  std::filesystem::path program = copy / self->filename().string();
  std::filesystem::copy_file(*self, program);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  auto run = process::run(program.string(), {filter});
  if (!run.ok()) return ::testing::AssertionFailure() << run.error();
  if (run->exit_code != 0) return ::testing::AssertionFailure() << run->out << run->err;
  return ::testing::AssertionSuccess();
}

}  // namespace vtl::desktop::testing

// First statement of a test that uses OpenStub.
#define VTL_RUN_WITHOUT_STANDINS()                                               \
  do {                                                                           \
    if (::vtl::desktop::testing::standins_beside_program()) {                    \
      EXPECT_TRUE(::vtl::desktop::testing::run_current_test_without_standins()); \
      return;                                                                    \
    }                                                                            \
  } while (false)
