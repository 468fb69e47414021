/*
 * Checks what the shell does at its start and its end: naming the instance, choosing the arguments
 * kept for a relaunch, building the context on a thread, and answering run events. The Lifecycle
 * tests put the data folder in a temporary directory and deliver events to on_run_event through a
 * fake application. Engine starts are collected in a list, so a test counts them. An exit event
 * either only writes the pending window frame or, when a restart path was set, also starts that
 * executable.
 */
#include "src/main/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "config/app_config.h"
#include "src/mac_install/restart.h"
#include "src/main/data_folder.h"
#include "src/main/engine.h"
#include "src/window_state/window_state.h"
#include "tests/core_test_support.h"
#include "vtl/fw/testing/fake.h"

namespace vtl::desktop {
namespace {

namespace fs = std::filesystem;
using fw::testing::FakeApp;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;
using testing::write_script;

// No home and an empty home differ: nullopt adds no suffix, while "" adds cbf29ce484222325, the
// FNV-1a value before any byte is hashed.
TEST(InstanceIdentifier, HomeSuffixIsTheFnv1aOfTheHomeText) {
  EXPECT_EQ(instance_identifier("test.vortle.desktop", std::nullopt), "test.vortle.desktop");
  EXPECT_EQ(instance_identifier("test.vortle.desktop", ""),
            "test.vortle.desktop.homecbf29ce484222325");
  EXPECT_EQ(instance_identifier("id", "a"), "id.homeaf63dc4c8601ec8c");

  // A home of "/" ends up with the suffix of the empty text, so its slash is gone before the hash
  // is taken.
  ScopedEnv env;
  env.set("VTL_HOME", "/");
  EXPECT_EQ(instance_identifier("test.vortle.desktop", custom_engine_home()),
            "test.vortle.desktop.homecbf29ce484222325");
}

// The first argument goes whatever it says. After it only the prefix "-psn_" counts: "a-psn_" has
// it too late and "-psn" lacks the underscore, so both stay. Bytes that are not UTF-8 must not
// stop the match.
TEST(RelaunchArguments, DropTheFirstAndProcessSerialNumbers) {
  EXPECT_EQ(relaunch_arguments({"/x/vortle-desktop", "-psn_0_123", "--flag", "a-psn_", "-psn"}),
            (std::vector<std::string>{"--flag", "a-psn_", "-psn"}));
  EXPECT_EQ(relaunch_arguments({"\xff-psn_", "-psn_\xff", "x"}), std::vector<std::string>{"x"});
  EXPECT_TRUE(relaunch_arguments({}).empty());
}

TEST(BuildContextOnThread, EightMiBStackAndBuildFailures) {
  // The size is read inside the callback because pthread_self() must name the building thread, not
  // the test's.
  size_t stack = 0;
  auto built = build_context_on_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    fw::AppContext context;
    context.config.identifier = "built";
    return context;
  });
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->config.identifier, "built");
  EXPECT_GE(stack, 8388608u);
  EXPECT_LT(stack, 2 * 8388608u);

  // An exception in the builder must come back as an error that carries its text; leaving the
  // thread it would end the process.
  auto failed =
      build_context_on_thread([]() -> fw::AppContext { throw std::runtime_error("oops"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "the generated application context failed during creation: oops");
}

class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("VTL_HOME", (dir / "data").string());
    app->set_run_event_handler(on_run_event);
  }
  // Takes any restart path a test left set, so that a later exit event does not relaunch
  // something.
  void TearDown() override { (void)take_restart_path(); }
  void exit_event() {
    fw::RunEvent event;
    event.kind = fw::RunEvent::Kind::Exit;
    event.exit_code = 0;
    app->deliver(event);
  }

  ScopedEnv env;
  TempDir dir;
  std::shared_ptr<FakeApp> app = FakeApp::create(make_app_spec(fw::AppContext{}));
  testing::CapturedEngineStarts starts;
};

// True from request_exit means the exit was held back. An exit with a code, even 0, goes through
// while an engine starts.
TEST_F(Lifecycle, CodelessExitIsVetoedOnlyWhileAnEngineStarts) {
  EXPECT_FALSE(app->request_exit(std::nullopt));
  ENGINE_START_RUNNING = true;
  EXPECT_TRUE(app->request_exit(std::nullopt));
  EXPECT_FALSE(app->request_exit(0));
}

TEST_F(Lifecycle, ReopenAndSecondStartAskForTheMainWindow) {
  fw::RunEvent reopen;
  reopen.kind = fw::RunEvent::Kind::Reopen;
  reopen.has_visible_windows = true;
  app->deliver(reopen);
  EXPECT_EQ(starts.bodies.size(), 1u);
  // The captured start does not finish by itself, so the flag is cleared by hand to let the second
  // request start an engine again.
  ENGINE_START_RUNNING = false;
  app->second_instance({"--x"}, "/");
  EXPECT_TRUE(wait_until([&] { return starts.bodies.size() == 2; }));
}

TEST_F(Lifecycle, SetupAppliesTheSavedIconAndStartsTheEngine) {
  // Icon names are case-sensitive: "Blue" sets no icon, yet setup still succeeds and starts the
  // engine.
  write_file(dir / "data/ui.json", R"({"values":{"vtl.appIcon":"Blue"}})");
  auto other = FakeApp::create();
  ASSERT_TRUE(setup_app(other).ok());
  EXPECT_TRUE(other->app_icons().empty());
  EXPECT_EQ(starts.bodies.size(), 1u);
  EXPECT_TRUE(ENGINE_START_RUNNING);
  EXPECT_TRUE(app_handle());

  ENGINE_START_RUNNING = false;
  write_file(dir / "data/ui.json", R"({"values":{"vtl.appIcon":"blue"}})");
  auto before = app_handle();
  ASSERT_TRUE(setup_app(app).ok());
  auto icons = app->app_icons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_TRUE(std::equal(icons[0].begin(), icons[0].end(), APP_ICON_BLUE_PNG.begin(),
                         APP_ICON_BLUE_PNG.end()));
  EXPECT_EQ(app_handle(), before);  // filled once
  EXPECT_EQ(starts.bodies.size(), 2u);
}

TEST_F(Lifecycle, FinalExitWritesThePendingFrame) {
  fw::WindowDescription description;
  description.label = "main";
  auto window = app->build_window(description).value();
  ASSERT_TRUE(window->set_size({1000, 700}).ok());
  std::optional<WindowFrame> last;
  // Recorded as not immediate, so the frame is still pending when the exit event has to write it.
  record_window_frame(window, last, false, false);
  exit_event();
  EXPECT_TRUE(read_file(dir / "data/desktop-window.json").has_value());
  EXPECT_FALSE(app->single_instance_released());
}

TEST_F(Lifecycle, RelaunchStartsTheExecutableInItsOwnGroupWithNullStreams) {
  fs::path report = dir / "report";
  // The script reports its arguments, its process group (field 5 of stat) and the targets of its
  // three streams. It writes to a .part file and renames it, so the wait below cannot see a
  // half-written report.
  write_script(dir / "relaunched",
               "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); "
               "c=$(readlink /proc/$$/fd/2); g=$(cut -d' ' -f5 /proc/$$/stat)\n"
               "printf '%s\\n%s\\n%s %s %s\\n' \"$*\" \"$g\" \"$a\" \"$b\" \"$c\" > '" +
                   report.string() + ".part'\nmv '" + report.string() + ".part' '" +
                   report.string() + "'\n");
  std::vector<std::string> args = {"vortle-desktop", "-psn_0_42", "--flag", "two words"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  remember_arguments(static_cast<int>(argv.size()), argv.data());
  set_restart_path(dir / "relaunched");
  exit_event();
  // The single-instance hold is given up for a relaunch; the plain exit in the test above keeps
  // it.
  EXPECT_TRUE(app->single_instance_released());
  ASSERT_TRUE(wait_until([&] { return fs::exists(report); }));
  std::istringstream lines(read_file(report).value());
  std::string arguments, group, in, out, err;
  std::getline(lines, arguments);
  std::getline(lines, group);
  lines >> in >> out >> err;
  EXPECT_EQ(arguments, "--flag two words");
  EXPECT_NE(group, std::to_string(::getpgrp()));
  EXPECT_EQ(in + " " + out + " " + err, "/dev/null /dev/null /dev/null");
}

TEST_F(Lifecycle, RelaunchThatCannotStartIsReported) {
  set_restart_path(dir / "missing");
  ::testing::internal::CaptureStderr();
  exit_event();
  std::string err = ::testing::internal::GetCapturedStderr();
  // A search from the end limited to position 0 is a prefix test; the count then allows exactly
  // one line.
  EXPECT_EQ(err.rfind("Could not reopen Vortle: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace
}  // namespace vtl::desktop
