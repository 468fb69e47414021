// Task commands and drops that wait for blocking work side by side: folder dialogs that
// stay open until the test closes them, with an instant command and a drop meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "config/access_table.h"
#include "src/main/dispatch.h"
#include "src/main/drag_drop.h"
#include "src/main/folders.h"
#include "src/main/main_window.h"
#include "src/main/routes.h"
#include "tests/core_test_support.h"
#include "tests/shell_test_support.h"
#include "vtl/fw/testing/fake.h"

namespace vtl::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fw::testing::FakeApp;
using fw::testing::FakeWebView;
using fw::testing::Reply;
using testing::TempDir;
using testing::wait_until;

// Generous bounds on conditions, never measured: only a broken build runs into them.
constexpr auto kLimit = 60s;

// The folder dialog as osascript shows it, held open: each run marks itself open in
// `dialogs` and answers its own folder once the test closes every dialog (it waits for
// the test's lock on a file).
class OpenDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_engine_url(Url::parse("http://127.0.0.1:4312/").value());
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dialogs_);
    const fs::path lock = dir_ / "lock";
    lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock_fd_, LOCK_EX), 0);
    const std::string dialog = "touch '" + dialogs_.string() + "/open.'$$\n" + "flock -s '" +
                               lock.string() + "' true\n" + "printf '/chosen/%s/\\n' $$\n";
    testing::write_script(dir_ / "bin/osascript", dialog);
    set_chooser_program_for_testing((dir_ / "bin/osascript").string());
    fw::AppSpec spec;
    spec.context.access = build_command_access_table();
    spec.on_command = dispatch_command;
    spec.on_drag_drop = on_webview_drag_drop;
    app_ = FakeApp::create(std::move(spec));
    main_ = testing::open_view(*app_, "main", "http://127.0.0.1:4312/home");
    other_ = testing::open_view(*app_, "page-1", "http://127.0.0.1:4312/home");
    apply_zoom(app_, 100);
  }
  void TearDown() override {
    close_dialogs();  // no dialog outlives its test
    set_chooser_program_for_testing(std::nullopt);
    track_drag_hover("main", false);
  }

  size_t open_dialogs() const {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dialogs_)) ++count;
    return count;
  }
  void close_dialogs() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
  }

  TempDir dir_;
  fs::path dialogs_ = dir_ / "dialogs";
  int lock_fd_ = -1;
  std::shared_ptr<FakeApp> app_;
  std::shared_ptr<FakeWebView> main_;
  std::shared_ptr<FakeWebView> other_;
};

TEST_F(OpenDialogsTest, EightDialogsOpenAtOnceWhileAnInstantCommandAnswers) {
  for (int i = 0; i < 4; ++i) {
    main_->invoke("pick_folder");
    main_->invoke("pick_folders", {{"initial", nullptr}});
  }
  // All eight are open together: none waits for a worker behind another's dialog.
  ASSERT_TRUE(wait_until([&] { return open_dialogs() == 8; }, kLimit)) << open_dialogs();

  // A task command that needs no waiting answers while every dialog is still open.
  Reply instant = testing::call_command(other_, "game_capture", Json::object(), kLimit);
  EXPECT_EQ(instant.error, "No game is showing.");
  EXPECT_TRUE(main_->replies().empty());

  close_dialogs();
  ASSERT_TRUE(main_->wait_for_replies(8, kLimit));
  size_t singles = 0;
  for (const Reply& reply : main_->replies()) {
    ASSERT_EQ(reply.kind, Reply::Kind::Json) << reply.error;
    Json path = reply.json;
    if (path.is_array()) {
      ASSERT_EQ(path.size(), 1u);
      path = Json(path.at(0));
    } else {
      ++singles;
    }
    EXPECT_TRUE(path.get<std::string>().starts_with("/chosen/")) << reply.json.dump();
  }
  EXPECT_EQ(singles, 4u);
}

TEST_F(OpenDialogsTest, ADropIsDescribedWhileFourDialogsAreOpen) {
  for (int i = 0; i < 4; ++i) main_->invoke("pick_folder");
  ASSERT_TRUE(wait_until([&] { return open_dialogs() == 4; }, kLimit)) << open_dialogs();

  const fs::path file = dir_ / "notes.txt";
  testing::write_file(file, "abc");
  main_->clear_scripts();
  fw::DragDropEvent drop;
  drop.kind = fw::DragDropEvent::Kind::Drop;
  drop.paths = {file};
  drop.position = {30, 40};
  app_->drag("main", drop);
  ASSERT_TRUE(wait_until([&] { return !main_->scripts().empty(); }, kLimit));
  Json detail = {
      {"entries",
       Json::array(
           {{{"dir", false}, {"name", "notes.txt"}, {"path", file.string()}, {"size", 3}}})},
      {"kind", "drop"},
      {"x", 30.0},
      {"y", 40.0}};
  EXPECT_EQ(main_->scripts().at(0), "dispatchEvent(new CustomEvent('vtl-file-drop', { detail: " +
                                        json::to_compact(detail) + " }))");
  EXPECT_TRUE(main_->replies().empty());  // the dialogs are still open

  close_dialogs();
  ASSERT_TRUE(main_->wait_for_replies(4, kLimit));
}

}  // namespace
}  // namespace vtl::desktop
