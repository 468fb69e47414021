/*
 * Calls shell commands the way a page does and tests the helpers that start other programs.
 * Commands go from a fake web view to the dispatcher, and their effects are read from the fake
 * application: badge, icon, theme, windows and exit requests. The program tests start real
 * processes instead: stub scripts in a temporary folder log their arguments, and the tests wait
 * for those logs. Badge counts and the stored restart path are not held by the application, so
 * they are cleared before use.
 */
#include "src/main/shell_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "src/mac_install/restart.h"
#include "src/main/main_window.h"
#include "src/main/programs.h"
#include "tests/core_test_support.h"
#include "tests/shell_test_support.h"
#include "vtl/fw/testing/fake.h"
#include "vtl/process.h"

namespace vtl::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fw::testing::FakeApp;
using fw::testing::FakeWebView;
using fw::testing::Reply;
using testing::ScopedEnv;
using testing::TempDir;

// Serves both as the engine's address and as the page of each window, so the calling pages are the
// engine's own.
constexpr const char* kEngine = "http://127.0.0.1:4312/";

// Shell windows on the engine's page, commands through the access table and dispatcher.
class ShellCommandsTest : public ::testing::Test {
 protected:
  // The reset names the labels that the badge tests count under. A test that counts under another
  // label must add it here, or its count can carry over into the next test.
  void SetUp() override {
    set_engine_url(Url::parse(kEngine).value());
    app_ = testing::commanded_app();
    // BADGE_COUNTS outlives each application.
    for (const char* label : {"main", "page-0", "page-1"}) update_badge(app_, label, 0);
  }

  std::shared_ptr<FakeWebView> window(const std::string& label) {
    return testing::open_view(*app_, label, kEngine);
  }

  static Reply call(const std::shared_ptr<FakeWebView>& from, const std::string& command,
                    Json args = Json::object()) {
    return testing::call_command(from, command, std::move(args));
  }

  // A command with nothing to return answers JSON null; on an error reply the error text is
  // printed with the failure.
  static void expect_null(const Reply& reply, const std::string& what) {
    EXPECT_EQ(reply.kind, Reply::Kind::Json) << what << ": " << reply.error;
    EXPECT_TRUE(reply.json.is_null()) << what;
  }

  std::shared_ptr<FakeApp> app_;
};

TEST_F(ShellCommandsTest, TheBadgeShowsTheLargestCount) {
  auto main = window("main");
  auto page = window("page-0");
  struct Step {
    std::shared_ptr<FakeWebView> from;
    uint32_t count;
    std::optional<std::string> badge;
  };
  // The steps build on each other, and the badge is the largest count, not the sum: 3 and 5 show
  // "5", and when the page drops to 0, main's 3 shows again. The badge goes away only when both
  // counts are 0.
  const Step steps[] = {
      {main, 3, "3"}, {page, 5, "5"}, {page, 0, "3"},          {page, 4294967295u, "4294967295"},
      {page, 2, "3"}, {main, 0, "2"}, {page, 0, std::nullopt},
  };
  for (const Step& step : steps) {
    expect_null(call(step.from, "set_badge", {{"count", step.count}}), "set_badge");
    EXPECT_EQ(app_->badge(), step.badge) << step.from->label() << " " << step.count;
  }
}

TEST_F(ShellCommandsTest, AClosedWindowTakesItsCountAlong) {
  auto main = window("main");
  auto page = window("page-0");
  // Removing the count depends on this handler seeing the window's end, so it is attached before
  // the window is destroyed.
  app_->fake_window("page-0")->on_event(on_page_window_event);
  call(main, "set_badge", {{"count", 3}});
  call(page, "set_badge", {{"count", 5}});
  ASSERT_EQ(app_->badge(), "5");
  ASSERT_TRUE(app_->fake_window("page-0")->destroy().ok());
  EXPECT_EQ(app_->badge(), "3");
}

TEST_F(ShellCommandsTest, BadgeTargetsMainElseAnyWindowElseNone) {
  update_badge(app_, "page-1", 7);  // no window at all: only the map changes
  EXPECT_EQ(app_->badge(), std::nullopt);
  // This window has no count of its own; it is only there for the badge to be set on.
  window("play-1");
  update_badge(app_, "page-0", 2);
  // The 7 stored before any window existed still counts and beats the new 2.
  EXPECT_EQ(app_->badge(), "7");
  // Passing nullopt drops the label's count, which leaves 2 as the largest.
  update_badge(app_, "page-1", std::nullopt);
  EXPECT_EQ(app_->badge(), "2");
}

TEST_F(ShellCommandsTest, AppIconIsSetOnTheMainThread) {
  auto main = window("main");
  expect_null(call(main, "set_app_icon", {{"icon", "blue"}}), "blue");
  // Asking for the same icon again is not merged with the first request, hence two icons after the
  // run below.
  expect_null(call(main, "set_app_icon", {{"icon", "blue"}}), "blue again");
  EXPECT_TRUE(app_->app_icons().empty());  // posted, not yet run
  app_->run_pending();
  ASSERT_EQ(app_->app_icons().size(), 2u);
  EXPECT_TRUE(std::ranges::equal(app_->app_icons()[1], APP_ICON_BLUE_PNG));
  expect_null(call(main, "set_app_icon", {{"icon", "black"}}), "black");
  app_->run_pending();
  EXPECT_TRUE(std::ranges::equal(app_->app_icons().back(), APP_ICON_BLACK_PNG));
  // Names match by exact case, so "Blue" is refused like an unknown one.
  for (const char* icon : {"Blue", "green", ""}) {
    EXPECT_EQ(call(main, "set_app_icon", {{"icon", icon}}).error, "Unknown app icon.") << icon;
  }
  // Runs whatever is still queued, to show that the refused names posted nothing; the count stays
  // at 3.
  app_->run_pending();
  EXPECT_EQ(app_->app_icons().size(), 3u);
}

TEST_F(ShellCommandsTest, AppearanceSetsTheThemeOrFollowsTheSystem) {
  auto main = window("main");
  ScopedEnv env;
  // Keeps a value inherited from the caller's environment from turning smoke mode on.
  env.unset("VTL_DESKTOP_SMOKE");
  expect_null(call(main, "set_appearance", {{"appearance", "dark"}}), "dark");
  EXPECT_EQ(app_->theme(), fw::Theme::Dark);
  expect_null(call(main, "set_appearance", {{"appearance", "light"}}), "light");
  EXPECT_EQ(app_->theme(), fw::Theme::Light);
  expect_null(call(main, "set_appearance", {{"appearance", "system"}}), "system");
  // No theme set means that the application follows the system.
  EXPECT_EQ(app_->theme(), std::nullopt);
  for (const char* value : {"Dark", "auto", ""}) {
    EXPECT_EQ(call(main, "set_appearance", {{"appearance", value}}).error, "Unknown appearance.");
  }
  // Only the three accepted values reached the application; refused ones leave the theme alone.
  EXPECT_EQ(app_->theme_changes(), 3);
}

TEST_F(ShellCommandsTest, AppearanceIsPrintedInSmokeMode) {
  auto main = window("main");
  ScopedEnv env;
  env.set("VTL_DESKTOP_SMOKE", "1");
  ::testing::internal::CaptureStdout();
  call(main, "set_appearance", {{"appearance", "dark"}});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "appearance dark\n");
}

TEST_F(ShellCommandsTest, FocusAndAttentionActOnTheCallersWindow) {
  window("main");
  auto page = window("page-0");
  auto page_window = app_->fake_window("page-0");
  page_window->set_minimized(true);
  expect_null(call(page, "focus_window"), "focus_window");
  // The fallback is the failing value, so a query that cannot answer fails the check too.
  EXPECT_FALSE(page_window->is_minimized().value_or(true));
  EXPECT_TRUE(page_window->is_focused().value_or(false));
  expect_null(call(page, "request_attention"), "request_attention");
  EXPECT_EQ(page_window->attention_requests(), 1);
  EXPECT_EQ(app_->fake_window("main")->attention_requests(), 0);

  // From here on the window's own calls fail, yet the page still gets null: both commands drop
  // such errors.
  page_window->fail("request_user_attention_informational", "no attention");
  page_window->fail("focus", "no focus");
  expect_null(call(page, "request_attention"), "failed attention");
  expect_null(call(page, "focus_window"), "failed focus");
}

TEST(PlainCommand, LettersDigitsAndEightCharacters) {
  const std::string letters300(300, 'a');
  struct Case {
    std::string command;
    bool plain;
  };
  // Besides letters and digits, the accepted cases use space and - = @ : / _ and the full stop.
  // The limit is 300 characters, not bytes: 299 letters and "é" pass at 301 bytes. Spaces at the
  // ends count towards it, so a space before 300 letters is refused. Letters and digits of any
  // script pass, but other kinds of space, emoji and malformed UTF-8 do not.
  const Case cases[] = {
      {"ls -la", true},
      {" ls -la ", true},
      {"vtl run --port=8080 user@host:/some/path_1.2", true},
      {"echo café 中文 ٣ ² Ωmega", true},
      {letters300, true},
      {"", false},
      {"   ", false},
      {letters300 + "a", false},
      {" " + letters300, false},
      {std::string(299, 'a') + "é", true},
      {"ls; rm", false},
      {"say \"hi\"", false},
      {"a\\b", false},
      {"a\tb", false},
      {"a\nb", false},
      {"a&b", false},
      {"a|b", false},
      {"$HOME", false},
      {"ls *", false},
      {"it's", false},
      {"a`b`", false},
      {"(a)", false},
      {"a~b", false},
      {"a\u00a0b", false},  // no-break space
      {"a\u3000b", false},  // ideographic space
      {"smile \U0001F600", false},
      {"\xff\xfe", false},
      {"a\xc3", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_plain_command(c.command), c.plain) << c.command;
}

// Stub programs that write their arguments, one a line, to "<name>.log" beside them.
class ProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"osascript", "open"}) {
      // The arguments go to a temporary name that is renamed once complete, so a test that sees
      // the log never reads half of it.
      testing::write_script(bin_ / name,
                            "for a in \"$@\"; do echo \"$a\"; done > \"$0.tmp\"\n"
                            "/bin/mv \"$0.tmp\" \"$0.log\"\n");
    }
  }

  std::string stub(const std::string& name) { return (bin_ / name).string(); }

  // Waits for the stub to finish, as it runs in its own process; nullopt means that no log
  // appeared in time. An argument holding a line break would read as two.
  std::optional<std::vector<std::string>> arguments_of(const std::string& name) {
    fs::path log = bin_ / (name + ".log");
    if (!testing::wait_until([&] { return fs::exists(log); })) return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(log).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir bin_;
};

TEST_F(ProgramsTest, TerminalRunsTheTrimmedCommand) {
  ASSERT_TRUE(open_terminal_with(stub("osascript"), "  ls -la ").ok());
  // The command ends up inside a quoted AppleScript string, which is why quotes and backslashes
  // may not get through is_plain_command. Each -e adds one line of script: the first runs the
  // command, the second brings Terminal to the front.
  EXPECT_EQ(arguments_of("osascript"),
            (std::vector<std::string>{"-e", "tell application \"Terminal\" to do script \"ls -la\"",
                                      "-e", "tell application \"Terminal\" to activate"}));
}

TEST_F(ProgramsTest, TerminalRefusesAnythingButAPlainCommand) {
  for (const char* command : {"ls; rm -rf ~", "say \"hi\"", "   "}) {
    EXPECT_EQ(open_terminal_with(stub("osascript"), command).error(),
              "Only a plain command opens in a terminal.")
        << command;
  }
  // Looks for both names, since a stub that had been started could still be writing the temporary
  // one.
  EXPECT_FALSE(fs::exists(bin_ / "osascript.tmp") || fs::exists(bin_ / "osascript.log"));
}

TEST_F(ProgramsTest, AProgramThatCannotStartAnswersItsError) {
  // No script of this name was written, so the start itself fails and the system's message comes
  // back in the status.
  Status terminal = open_terminal_with(stub("missing"), "ls");
  ASSERT_FALSE(terminal.ok());
  EXPECT_EQ(terminal.error(), "No such file or directory");
  Status settings = open_notification_settings_with(stub("missing"));
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.error(), "No such file or directory");
}

TEST_F(ProgramsTest, NotificationSettingsOpenThePane) {
  ASSERT_TRUE(open_notification_settings_with(stub("open")).ok());
  // The test program runs from no bundle.
  EXPECT_EQ(
      arguments_of("open"),
      std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.notifications"});
}

// The stand-ins beside this program start the terminal and the notification settings; where
// those are missing, the command answers the start error, as for a missing osascript or open.
TEST(StandinPrograms, AMissingTerminalOrSettingsProgramIsTheStartError) {
  const std::string osascript = system_program("osascript");
  const std::string open = system_program("open");
  ASSERT_TRUE(is_standin(osascript) && is_standin(open)) << osascript << " " << open;
  ScopedEnv env;
  env.set("PATH", "");
  Status terminal = open_terminal_with(osascript, "ls");
  ASSERT_FALSE(terminal.ok());
  EXPECT_EQ(terminal.error(), "No such file or directory");
  Status settings = open_notification_settings_with(open);
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.error(), "No such file or directory");

  // With the programs present, both start them.
  TempDir bin;
  for (const char* name : {"xterm", "gnome-control-center"}) {
    // mv is named by its full path because the search path set below holds nothing but this
    // folder.
    testing::write_script(bin / name, "for a in \"$@\"; do echo \"$a\"; done > \"$0.tmp\"\n"
                                      "/bin/mv \"$0.tmp\" \"$0.log\"\n");
  }
  env.set("PATH", bin.path().string());
  EXPECT_TRUE(open_terminal_with(osascript, " ls -la").ok());
  EXPECT_TRUE(open_notification_settings_with(open).ok());
  // Both starts may return before the stubs have written anything, so their logs are waited for.
  ASSERT_TRUE(testing::wait_until([&] {
    return fs::exists(bin / "xterm.log") && fs::exists(bin / "gnome-control-center.log");
  }));
  EXPECT_EQ(testing::read_file(bin / "gnome-control-center.log"), "notifications\n");
  std::string terminal_args = testing::read_file(bin / "xterm.log").value_or("");
  // The line break in front shows that the trimmed command is one whole argument, the last one,
  // with others before it. Those others are not fixed by this test.
  EXPECT_TRUE(terminal_args.ends_with("\nls -la\n")) << terminal_args;
}

TEST(NotificationSettings, AddressNamesTheBundleUnencoded) {
  // Without a bundle identifier the address ends at the pane; with one, "?id=" and the identifier
  // follow as given.
  EXPECT_EQ(notification_settings_address(std::nullopt),
            "x-apple.systempreferences:com.apple.preference.notifications");
  EXPECT_EQ(notification_settings_address("test.vortle.desktop.home0123456789abcdef"),
            "x-apple.systempreferences:com.apple.preference.notifications?id=test.vortle.desktop."
            "home0123456789abcdef");
}

TEST(Relaunch, ChoosesTheBundlesShellElseItself) {
  TempDir dir;
  // The folder layout of a macOS application bundle, with vtl in place and vortle-desktop added
  // only for the last check.
  fs::path macos = dir / "Vortle.app/Contents/MacOS";
  fs::create_directories(macos);
  testing::write_script(macos / "vtl", "");
  fs::path self = dir / "self";
  testing::write_script(self, "");
  fs::create_symlink(self, dir / "link-to-self");

  EXPECT_EQ(relaunch_executable(std::nullopt, self), self);
  // A link to a file is accepted and returned as given, not resolved to its target.
  EXPECT_EQ(relaunch_executable(std::nullopt, dir / "link-to-self"), dir / "link-to-self");
  EXPECT_EQ(relaunch_executable(std::nullopt, dir / "missing"), std::nullopt);
  // Existing is not enough: a folder is refused just as a missing file is.
  EXPECT_EQ(relaunch_executable(std::nullopt, dir.path()), std::nullopt);
  EXPECT_EQ(relaunch_executable(std::nullopt, std::nullopt), std::nullopt);
  // Once a vtl path is given, only the shell beside it will do; there is no falling back to self,
  // although that file exists.
  EXPECT_EQ(relaunch_executable(macos / "vtl", self), std::nullopt);  // no vortle-desktop
  testing::write_script(macos / "vortle-desktop", "");
  EXPECT_EQ(relaunch_executable(macos / "vtl", self), macos / "vortle-desktop");
}

// The path is taken once before the command runs, so that the last check cannot read one stored
// earlier.
TEST_F(ShellCommandsTest, RelaunchStoresTheExecutableAndExits) {
  auto main = window("main");
  (void)take_restart_path();
  expect_null(call(main, "relaunch_desktop"), "relaunch_desktop");
  // Exactly one exit is requested, with code 0.
  EXPECT_EQ(app_->exit_requests(), std::vector<int>{0});
  // The test program is in no bundle, so the path stored for the restart is its own.
  EXPECT_EQ(take_restart_path(), process::current_executable());
}

}  // namespace
}  // namespace vtl::desktop
