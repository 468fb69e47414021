// Real-window tests of the GTK backend. Every test runs in a process of its own (ctest
// runs each with a filter); a test that starts the application ends that process with
// the application's exit code, so it must be the only test of its process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display.h"
#include "http_server.h"
#include "vtl/fw/app.h"

namespace vtl::fw::testing_gtk {

// A grant for these view labels from the loopback (http://127.0.0.1:*), or local.
CommandGrant loopback_grant(std::vector<std::string> labels);
CommandGrant local_grant(std::vector<std::string> labels);

// Builds and runs the application; never returns. The process ends with 1 when a test
// assertion failed or `timeout` passed, else with the application's exit code. The
// test ends the run with finish().
[[noreturn]] void run_app(AppSpec spec, std::chrono::seconds timeout = std::chrono::seconds(25),
                          RunEventHandler on_run_event = {});
// A session bus of the test's own (it ends with the test); its address, once it listens.
std::string start_session_bus();
// Ends the run (from any thread).
void finish();
// The processes below this one whose name (/proc/<pid>/comm, at most 15 bytes) is
// `name`: WebKit's web and network processes.
std::vector<int> descendant_processes(const std::string& name);
// Runs `check` on the main thread every 20 ms until it answers true.
void wait_until(std::function<bool()> check, std::function<void()> then);

// Runs steps one after another: each waits for its condition, then acts.
struct Steps {
  struct Step {
    std::function<bool()> ready;
    std::function<void()> act;
  };
  std::deque<Step> steps;
  void then(std::function<bool()> ready, std::function<void()> act) {
    steps.push_back({std::move(ready), std::move(act)});
  }
  void start() {
    if (steps.empty()) return;
    Step step = steps.front();
    steps.pop_front();
    wait_until(step.ready, [this, act = step.act] {
      act();
      start();
    });
  }
};

}  // namespace vtl::fw::testing_gtk
