/*
 * Tests the folder chooser from its text helpers up to its commands. The first tests call the
 * expansion of the initial folder and the splitting of the output directly. The ChooserTest cases
 * then run a stub shell script in place of the real chooser, so arguments, output, error text and
 * exit status pass through a real process. The last test sends commands from a fake page and
 * checks that they are refused with the right text.
 */
#include "src/main/folders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/access_table.h"
#include "src/main/dispatch.h"
#include "src/main/main_window.h"
#include "tests/core_test_support.h"
#include "vtl/fw/testing/fake.h"

namespace vtl::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::ScopedCwd;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

using Paths = std::vector<std::string>;

TEST(FoldersTest, TheChooserProgramsAreTheSystemsOwn) {
  // Only the lengths are pinned here: an edit that keeps the length still passes, and one that
  // changes it must update the number.
  EXPECT_EQ(kSingleFolderProgram.size(), 190u);
  EXPECT_EQ(kMultipleFolderProgram.size(), 348u);
}

TEST(FoldersTest, ExpandsTheInitialFolder) {
  TempDir dir;
  fs::path home = dir / "home";
  fs::create_directories(home / "Projects");
  fs::create_directories(dir / "work/sub");
  write_file(home / "notes.txt", "");
  // The working directory moves to `work`, so the relative case `sub` names an existing folder,
  // while `~Projects` finds nothing there and gives no folder.
  ScopedCwd cwd(dir / "work");
  struct Case {
    std::optional<std::string> initial;
    std::optional<fs::path> home;
    std::optional<fs::path> expected;
  };
  // Surrounding white space is dropped, including the Unicode spaces U+3000 and U+00A0, and text
  // that is then empty gives no folder. After `~`, a run of slashes and backslashes counts as one
  // separator. A missing folder, a plain file and an unknown home all give nothing rather than an
  // error.
  const Case cases[] = {
      {std::nullopt, home, std::nullopt},
      {"", home, std::nullopt},
      {" \t\n\u3000", home, std::nullopt},
      {"  " + (home / "Projects").string() + "\u00a0\n", home, home / "Projects"},
      {"~", home, home / ""},
      {"~/Projects", home, home / "Projects"},
      {"~\\Projects", home, home / "Projects"},
      {"~//\\Projects", home, home / "Projects"},
      {"~/Missing", home, std::nullopt},
      {"~/notes.txt", home, std::nullopt},
      {"~", std::nullopt, std::nullopt},
      {"~/Projects", std::nullopt, std::nullopt},
      {"~Projects", home, std::nullopt},  // taken as a relative path
      {"sub", home, "sub"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand_initial_folder_with(c.initial, c.home), c.expected)
        << c.initial.value_or("(none)");
  }
  // Joining an empty path adds a trailing slash, and path equality notices it, so the `~` case
  // above demands home with the slash.
  EXPECT_EQ((home / "").string(), home.string() + "/");
}

TEST(FoldersTest, SplitsTheChosenPaths) {
  using namespace std::string_literals;
  // Paths are separated by NUL and empty pieces are skipped. Trailing slashes go, except that the
  // root stays `/`. The `s` suffix keeps the embedded NULs; a plain literal would end at the first
  // one.
  const std::pair<std::string, Paths> cases[] = {
      {"/Users/me/Documents/", {"/Users/me/Documents"}},
      {"/", {"/"}},
      {"", {}},
      {"/a/\0/b//\0/\0"s, {"/a", "/b", "/"}},
      {"\0\0/c\0"s, {"/c"}},
      {"relative/", {"relative"}},
  };
  for (const auto& [output, paths] : cases) EXPECT_EQ(split_chosen_paths(output), paths);
}

// A stub osascript that records its arguments and answers as told.
class ChooserTest : public ::testing::Test {
 protected:
  // Rewrites the script at the same path, so only the latest stub can run. Each argument is
  // recorded in brackets, replacing the previous record, and then `answer` runs as shell code
  // whose exit status becomes the program's.
  std::string stub(const std::string& answer) {
    write_script(program_, "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + args_.string() +
                               "'\n" + answer + "\n");
    return program_.string();
  }
  std::string args() { return read_file(args_).value_or(""); }

  TempDir dir_;
  // Both paths are built from dir_, which therefore has to be declared before them.
  fs::path program_ = dir_ / "osascript";
  fs::path args_ = dir_ / "args";
};

TEST_F(ChooserTest, RunsTheChosenProgramWithTheInitialFolder) {
  ASSERT_TRUE(choose_folders(stub("exit 0"), fs::path("/srv/x y"), false).ok());
  // The brackets prove that a path with a space arrives as one argument. Without an initial
  // folder, `--` is still passed and nothing follows it.
  EXPECT_EQ(args(), "[-e][" + std::string(kSingleFolderProgram) + "][--][/srv/x y]");
  ASSERT_TRUE(choose_folders(stub("exit 0"), std::nullopt, true).ok());
  EXPECT_EQ(args(), "[-e][" + std::string(kMultipleFolderProgram) + "][--]");
}

TEST_F(ChooserTest, ReadsWhatTheChooserAnswers) {
  struct Case {
    std::string answer;
    bool multiple;
    Result<Json> expected;
  };
  // On success one line end is removed before the paths are split. On failure, error text
  // containing "canceled" or "cancelled" in either case means no choice: null for the single
  // chooser, an empty array for the multiple one. Other error text is trimmed and becomes the
  // error, even when nothing is left of it.
  const Case cases[] = {
      {"printf '/Users/me/Documents/\\n'", false, Json("/Users/me/Documents")},
      {"printf '/\\r\\n'", false, Json("/")},
      {"printf '/a/\\n\\n'", false, Json("/a/\n")},  // only one line end is removed
      {"printf '/a/\\000/b c/\\000/\\000\\n'", true, Json(Paths{"/a", "/b c", "/"})},
      {"echo '0:1: execution error: User canceled. (-128)' >&2; exit 1", false, Json(nullptr)},
      {"echo 'Dialog CANCELLED' >&2; exit 1", true, Json::array()},
      {"echo '  execution error: no display (-1)  ' >&2; exit 1", false,
       make_error("execution error: no display (-1)")},
      {"echo '   ' >&2; exit 1", true, make_error("")},
  };
  for (const Case& c : cases) {
    std::string program = stub(c.answer);
    Result<Json> answer = c.multiple ? run_pick_folders_task(program, std::nullopt)
                                     : run_pick_folder_task(program, std::nullopt);
    // Both sides must agree on success first, since the branches below read either the value or
    // the error.
    ASSERT_EQ(answer.ok(), c.expected.ok()) << c.answer;
    if (answer.ok()) {
      EXPECT_EQ(*answer, *c.expected) << c.answer;
    } else {
      EXPECT_EQ(answer.error(), c.expected.error()) << c.answer;
    }
  }
  // The single chooser answers its last path.
  EXPECT_EQ(run_pick_folder_task(stub("printf '/a/\\000/b/'"), std::nullopt).value(), Json("/b"));
}

TEST_F(ChooserTest, AMissingProgramAnswersTheStartError) {
  // Nothing creates `none`, so the start itself fails, and the system's text reaches the caller
  // instead of passing for a cancelled dialog.
  EXPECT_EQ(run_pick_folder_task((dir_ / "none").string(), std::nullopt).error(),
            "No such file or directory");
  EXPECT_EQ(run_pick_folders_task((dir_ / "none").string(), std::nullopt).error(),
            "No such file or directory");
}

// The commands check their argument and their caller before any dialog.
TEST(FolderCommandsTest, RefuseBeforeAnyDialog) {
  fw::AppSpec spec;
  spec.context.access = build_command_access_table();
  spec.on_command = dispatch_command;
  std::shared_ptr<fw::testing::FakeApp> app = fw::testing::FakeApp::create(std::move(spec));
  set_engine_url(Url::parse("http://127.0.0.1:4312/").value());
  fw::WindowDescription description;
  description.label = "page-7";
  ASSERT_TRUE(app->build_window(std::move(description)).ok());
  std::shared_ptr<fw::testing::FakeWebView> page = app->fake_webview("page-7");
  // The host equals the engine's but the port and path differ, so this page is refused as a
  // caller.
  page->set_current_url("http://127.0.0.1:9999/elsewhere");
  // The second case breaks both rules, a wrong argument type and a wrong page, and gets the
  // argument's error: arguments are checked before the caller.
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "Only Vortle's page may use this."},
      {{{"initial", 5}},
       "invalid args `initial` for command `pick_folder`: invalid type: integer `5`, expected a "
       "string"},
  };
  for (const auto& [args, error] : cases) {
    // Replies accumulate, so each round waits for one more than it found before it reads the last.
    size_t before = page->replies().size();
    page->invoke("pick_folder", args);
    ASSERT_TRUE(page->wait_for_replies(before + 1, 5s));
    EXPECT_EQ(page->replies().back().error, error);
  }
  page->invoke("pick_folders", Json::object());
  // The loop above left two replies, so this is the third. A case added there must raise this
  // number, or the wait could end early and an older reply be read.
  ASSERT_TRUE(page->wait_for_replies(3, 5s));
  EXPECT_EQ(page->replies().back().error, "Only Vortle's page may use this.");
}

}  // namespace
}  // namespace vtl::desktop
