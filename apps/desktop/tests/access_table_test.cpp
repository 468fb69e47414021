/*
 * Checks which web views may call which commands, judged by view label and page address, and
 * checks the tables behind that decision. The fixture builds a fake application from the real
 * access table with a handler that accepts whatever reaches it, so an error reply comes from the
 * access check. Its call helper moves a view to an address, invokes one command and waits for the
 * reply. The remaining tests read the permission manifest and the access table directly, sharing
 * the command list with the fixture tests.
 */
#include "config/access_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "vtl/fw/testing/fake.h"

namespace vtl::desktop {
namespace {

using fw::testing::FakeApp;
using fw::testing::FakeWebView;
using fw::testing::Reply;

// The 27 commands of the shell windows: 21 of the shell's own and 6 window commands with the
// "plugin:" prefix. Counts and positions in the tests below depend on this list and its sorted
// order.
constexpr const char* kShellGroup[] = {
    "focus_window",
    "game_capture",
    "game_fullscreen",
    "game_place",
    "game_post",
    "game_remove",
    "game_window",
    "install_cli",
    "notification_permission",
    "notify_run",
    "open_notification_settings",
    "open_terminal",
    "pick_folder",
    "pick_folders",
    "plugin:window|close",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_maximized",
    "plugin:window|minimize",
    "plugin:window|start_dragging",
    "plugin:window|toggle_maximize",
    "read_clipboard_files",
    "relaunch_desktop",
    "request_attention",
    "set_app_icon",
    "set_appearance",
    "set_badge",
    "set_zoom",
};

// The shell's local page. Its query string shows that the address is matched without regard to the
// query.
constexpr const char* kErrorPage = "vortle://localhost/index.html?error=x&lang=en";

// An application whose command handler answers "handled" for every call that passes
// the access check, so that only the check decides.
class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::AppSpec spec;
    spec.context.access = build_command_access_table();
    spec.on_command = [](fw::CommandCall call) {
      call.responder.resolve("handled");
      return true;
    };
    app_ = FakeApp::create(std::move(spec));
    // Some labels are near misses on purpose: "Main" differs in case and "pages-1" lacks the dash
    // after "page", while "page-" has nothing after the prefix and is still accepted.
    for (const char* label : {"main", "page-0", "page-", "Main", "pages-1", "play-local-5173",
                              "play-some-game", "popup-0"}) {
      ensure_window(label);
    }
    // The game view is a child of the window "main", so these tests can tell whether rights follow
    // the view or the window around it.
    fw::ChildWebViewDescription game;
    game.label = "game-main";
    ASSERT_TRUE(app_->get_window("main")->add_child_webview(std::move(game)).ok());
  }

  void ensure_window(const std::string& label) {
    // Makes the helper repeatable: an existing window is kept, and a closed one is built again.
    if (app_->get_window(label)) return;
    fw::WindowDescription description;
    description.label = label;
    ASSERT_TRUE(app_->build_window(std::move(description)).ok());
  }

  // The reply a view gets for one call from `address`.
  Reply call(const std::string& label, const std::string& address, const std::string& command) {
    std::shared_ptr<FakeWebView> view = app_->fake_webview(label);
    EXPECT_NE(view, nullptr) << label;
    if (!view) return {};
    // The address is set before the call because the decision depends on the page the view shows
    // at that moment.
    view->set_current_url(address);
    // A view keeps its earlier replies, so the wait is for one more than before, and the last one
    // then belongs to this call.
    size_t before = view->replies().size();
    view->invoke(command);
    EXPECT_TRUE(view->wait_for_replies(before + 1, std::chrono::seconds(5)));
    return view->replies().back();
  }

  std::shared_ptr<FakeApp> app_;
};

TEST_F(AccessTest, DecidesByViewLabelAndOrigin) {
  struct Case {
    const char* label;
    const char* address;
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "http://127.0.0.1:5173/some/path?q=1#frag", "set_zoom", true},
      {"main", "http://127.0.0.1/", "set_zoom", true},
      {"page-0", "http://127.0.0.1:4312/", "set_badge", true},
      {"page-", "http://127.0.0.1:4312/", "set_badge", true},
      {"main", "http://localhost:5173/", "set_zoom", false},
      {"main", "https://127.0.0.1:5173/", "set_zoom", false},
      {"main", "http://[::1]:5173/", "set_zoom", false},
      {"main", "http://127.0.0.2:5173/", "set_zoom", false},
      {"main", "https://vortle.example/", "set_zoom", false},
      {"main", kErrorPage, "plugin:window|is_maximized", true},
      {"main", kErrorPage, "set_zoom", true},
      {"main", "vortle://elsewhere/index.html", "set_zoom", false},
      {"main", "http://127.0.0.1:4312/", "game_tell", false},
      {"game-main", "http://localhost:8080/game", "game_tell", true},
      {"game-main", "http://127.0.0.1:9000/", "game_tell", true},
      {"game-main", kErrorPage, "game_tell", true},
      {"game-main", "http://127.0.0.1:9000/", "set_zoom", false},
      {"game-main", "https://localhost:8080/", "game_tell", false},
      {"game-main", "https://127.0.0.1:8080/", "game_tell", false},
      {"game-main", "http://[::1]:8080/", "game_tell", false},
      {"play-local-5173", "http://127.0.0.1:5173/", "set_zoom", false},
      {"play-local-5173", "http://127.0.0.1:5173/", "game_tell", false},
      {"play-some-game", "https://some-game.vortle.example/", "game_tell", false},
      {"popup-0", "http://127.0.0.1:5173/", "focus_window", false},
      {"Main", "http://127.0.0.1:4312/", "set_zoom", false},
      {"pages-1", "http://127.0.0.1:4312/", "set_zoom", false},
      {"main", "http://127.0.0.1:4312/", "no_such_command", false},
      {"main", "http://127.0.0.1:4312/", "plugin:window|set_title", false},
  };
  for (const Case& c : cases) {
    Reply reply = call(c.label, c.address, c.command);
    std::string name = std::string(c.label) + " " + c.address + " " + c.command;
    if (c.allowed) {
      // Tests for the absence of an error rather than for "handled", since window commands are
      // answered by the framework with a different value.
      EXPECT_NE(reply.kind, Reply::Kind::Error) << name << ": " << reply.error;
    } else {
      EXPECT_EQ(reply.kind, Reply::Kind::Error) << name;
      // The exact text matters: it tells a refusal by the access check from an error raised for
      // another reason.
      EXPECT_EQ(reply.error, std::string("Command ") + c.command + " not allowed by ACL") << name;
    }
  }
}

TEST_F(AccessTest, ShellWindowsMayCallTheirWholeGroupAndGameViewsNoneOfIt) {
  for (const char* command : kShellGroup) {
    for (const char* address : {"http://127.0.0.1:4312/", kErrorPage}) {
      ensure_window("page-0");  // plugin:window|close really closes it
      EXPECT_NE(call("page-0", address, command).kind, Reply::Kind::Error)
          << command << " " << address;
    }
    // The address is one where the game view may call game_tell, so the refusal is due to the
    // command and not to the origin.
    EXPECT_EQ(call("game-main", "http://127.0.0.1:9000/", command).error,
              std::string("Command ") + command + " not allowed by ACL");
  }
}

TEST_F(AccessTest, WindowCommandsReachTheFrameworkNotTheShell) {
  Reply reply = call("main", kErrorPage, "plugin:window|minimize");
  EXPECT_EQ(reply.kind, Reply::Kind::Json);
  // The fixture's handler would have answered "handled"; a null result shows that the framework
  // took the call, and the next check shows that it acted on it.
  EXPECT_TRUE(reply.json.is_null());
  EXPECT_EQ(app_->fake_window("main")->is_minimized().value_or(false), true);
}

TEST(PermissionManifest, AllowsAndDeniesEachShellCommand) {
  fw::PermissionManifest manifest = build_permission_manifest();
  EXPECT_EQ(manifest.key, "__app-acl__");
  std::vector<std::string> commands;
  for (const char* command : kShellGroup) {
    // Leaves out the window commands, which are no part of the application's own manifest.
    if (!std::string(command).starts_with("plugin:")) commands.emplace_back(command);
  }
  // game_tell belongs to the game views and so is missing from the shared list. Index 6 puts it
  // between game_remove and game_window, which keeps the order sorted.
  commands.insert(commands.begin() + 6, "game_tell");
  // 21 shell commands and game_tell make 22, with two permissions each, so the manifest holds 44.
  ASSERT_EQ(manifest.permissions.size(), 2 * commands.size());
  ASSERT_EQ(commands.size(), 22u);
  for (size_t i = 0; i < commands.size(); ++i) {
    std::string dashed = commands[i];
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    // Permissions come in pairs: command 0, focus_window, has allow-focus-window at index 0 and
    // deny-focus-window at index 1. Identifiers use dashes, while the command lists inside keep
    // the underscores.
    const fw::Permission& allow = manifest.permissions[2 * i];
    const fw::Permission& deny = manifest.permissions[2 * i + 1];
    EXPECT_EQ(allow.identifier, "allow-" + dashed);
    EXPECT_EQ(allow.allow, std::vector<std::string>{commands[i]});
    EXPECT_TRUE(allow.deny.empty());
    EXPECT_EQ(deny.identifier, "deny-" + dashed);
    EXPECT_TRUE(deny.allow.empty());
    EXPECT_EQ(deny.deny, std::vector<std::string>{commands[i]});
  }
}

TEST(CommandAccessTable, HoldsTheTwentyEightCommandsWithNothingDenied) {
  fw::CommandAccessTable table = build_command_access_table();
  // The 27 commands of the shell group plus game_tell.
  EXPECT_EQ(table.allowed.size(), 28u);
  EXPECT_TRUE(table.denied.empty());
  ASSERT_EQ(table.allowed.count("game_tell"), 1u);
  const std::vector<fw::CommandGrant>& game = table.allowed.at("game_tell");
  ASSERT_EQ(game.size(), 3u);
  // The first grant covers the local page and the other two the loopback hosts over http with any
  // port. Only those two have their pattern read.
  EXPECT_EQ(game[0].context.kind, fw::CallerContext::Kind::Local);
  EXPECT_EQ(game[1].context.pattern->text(), "http://localhost:*");
  EXPECT_EQ(game[2].context.pattern->text(), "http://127.0.0.1:*");
  for (const auto& [name, grants] : table.allowed) {
    // A grant by window label could not tell "game-main" from the "main" view, because both sit in
    // the same window.
    for (const fw::CommandGrant& grant : grants) EXPECT_TRUE(grant.window_labels.empty()) << name;
  }
}

}  // namespace
}  // namespace vtl::desktop
