/*
 * Exercises the installation of the vtl and vortle links, from its single steps up to the menu
 * action. Names in a folder are sorted into a plan (current, to link, foreign) and the plan is
 * applied directly; where the system folder denies permission, a shell script wrapped in
 * AppleScript goes to an osascript program, here a stub. CliLinksTest lays out a tool, a system
 * folder and a user folder, and two fixtures extend it with a locked folder or a fake app. Tests
 * change tool_ or system_ before calling places(), which puts their current values into the
 * installer's argument.
 */
#include "src/mac_install/cli_links.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/core_test_support.h"
#include "vtl/fw/testing/fake.h"
#include "vtl/native/testing/webkit_tweaks_fake.h"

namespace vtl::desktop {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

using Names = std::vector<std::string>;

// What stands at a link name before a run.
enum class Entry { Missing, ToTool, RelativeToTool, StaleApp, StaleEngine, Other, File, Folder };

// Keeps the tool and both link folders inside one temporary directory, so the real /usr/local/bin
// and home folder stay out of the tests. Neither link folder exists until make() or the code under
// test creates it.
class CliLinksTest : public ::testing::Test {
 protected:
  CliLinksTest() {
    ::chmod(dir_.path().c_str(), 0755);  // the unprivileged runs below look in here
    tool_ = dir_ / "Apps/Vortle.app/Contents/MacOS/vtl";
    write_file(tool_, "#!/bin/sh\n");
  }

  // Puts one entry at a link name. The folder is made even for Missing, so that case means an
  // absent name in an existing folder. The name must be free beforehand, since creating a link
  // over an existing entry throws.
  void make(const fs::path& folder, const std::string& name, Entry entry) {
    fs::create_directories(folder);
    fs::path at = folder / name;
    switch (entry) {
      case Entry::Missing:
        break;
      case Entry::ToTool:
        fs::create_symlink(tool_, at);
        break;
      case Entry::RelativeToTool:
        // Resolves to the tool but its text differs from tool_, which separates comparing targets
        // from comparing link text.
        fs::create_symlink(fs::relative(tool_, folder), at);
        break;
      case Entry::StaleApp:
        fs::create_symlink("/Users/x/Downloads/Vortle.app/Contents/MacOS/vtl", at);
        break;
      case Entry::StaleEngine:
        fs::create_symlink("../lib/vtl/bin/vtl", at);
        break;
      case Entry::Other:
        fs::create_symlink("/opt/other/bin/vtl", at);
        break;
      case Entry::File:
        write_file(at, "another program");
        break;
      case Entry::Folder:
        fs::create_directories(at);
        break;
    }
  }

  // Compares the link's text with the absolute tool path, so a relative link that reaches the same
  // file does not pass. symlink_status looks at the link itself, so a dangling one is still seen
  // as a link.
  bool links_to_tool(const fs::path& link) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(link)) && fs::read_symlink(link, ec) == tool_;
  }

  // The default osascript path does not exist, so a test that unexpectedly falls through to the
  // administrator run gets a failure instead of a password prompt.
  CliInstallPlaces places(std::string osascript = "/nonexistent/osascript") {
    return CliInstallPlaces{tool_, system_, user_, std::move(osascript)};
  }

  // Declared first because the initializers of system_ and user_ build on it; for the same reason
  // it is destroyed after them.
  TempDir dir_;
  fs::path tool_;
  fs::path system_ = dir_ / "usr-local-bin";
  fs::path user_ = dir_ / "home/.local/bin";
};

// Absent names and stale links of ours are to be linked, links that reach the tool are current,
// and everything else is foreign. The two names are judged independently: a file at vtl with
// nothing at vortle gives foreign {vtl} and to_link {vortle}.
TEST_F(CliLinksTest, ClassifiesEachNameByWhatStandsThere) {
  struct Case {
    Entry vtl, vortle;
    Names current, to_link, foreign;
  };
  const Case cases[] = {
      {Entry::Missing, Entry::Missing, {}, {"vtl", "vortle"}, {}},
      {Entry::ToTool, Entry::RelativeToTool, {"vtl", "vortle"}, {}, {}},
      {Entry::StaleApp, Entry::StaleEngine, {}, {"vtl", "vortle"}, {}},
      {Entry::Other, Entry::Folder, {}, {}, {"vtl", "vortle"}},
      {Entry::File, Entry::Missing, {}, {"vortle"}, {"vtl"}},
      {Entry::StaleApp, Entry::ToTool, {"vortle"}, {"vtl"}, {}},
  };
  for (const Case& c : cases) {
    // make() cannot replace what the previous row left, so each row starts without the folder.
    fs::remove_all(system_);
    make(system_, "vtl", c.vtl);
    make(system_, "vortle", c.vortle);
    SysResult<CliLinkPlan> plan = classify_cli_links(system_, tool_);
    ASSERT_TRUE(plan.ok()) << plan.error().text;
    EXPECT_EQ(plan.value().current, c.current);
    EXPECT_EQ(plan.value().to_link, c.to_link);
    EXPECT_EQ(plan.value().foreign, c.foreign);
  }
}

// With the tool gone the link cannot be resolved, so equal link text alone has to be enough.
// Otherwise the name would be replaced by an identical link.
TEST_F(CliLinksTest, ADanglingLinkToTheToolsExactPathIsCurrent) {
  fs::path gone = dir_ / "Gone/Vortle.app/Contents/MacOS/vtl";
  fs::create_directories(system_);
  fs::create_symlink(gone, system_ / "vtl");
  SysResult<CliLinkPlan> plan = classify_cli_links(system_, gone);
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan.value().current, Names{"vtl"});
  EXPECT_EQ(plan.value().to_link, Names{"vortle"});
}

// A target is stale when its last components match one of our known layouts. Doubled slashes and
// "." drop out first, so Vortle.app/Contents/./MacOS/vtl matches, while NotVortle.app and myvtl
// fail although their text ends the right way.
TEST_F(CliLinksTest, StaleSuffixesCompareWholeComponents) {
  const std::pair<const char*, bool> cases[] = {
      {"/Users/x/Downloads/Vortle.app/Contents/MacOS/vtl", true},
      {"/Volumes/Vortle//Vortle.app/Contents/./MacOS/vtl", true},
      {"/opt/vtl/bin/vtl", true},
      {"/opt/myvtl/bin/vtl", false},
      {"/Applications/NotVortle.app/Contents/MacOS/vtl", false},
      {"/opt/vtl/bin/vtl2", false},
      {"bin/vtl", false},
  };
  for (const auto& [target, stale] : cases) {
    EXPECT_EQ(is_stale_link_target(target), stale) << target;
  }
}

TEST_F(CliLinksTest, AnUnreadableEntryStopsTheClassification) {
  write_file(dir_ / "not-a-folder", "");
  // Looking up a name below a regular file fails with ENOTDIR. Unlike a missing name, that must
  // surface as an error, or the name would be planned for linking.
  SysResult<CliLinkPlan> plan = classify_cli_links(dir_ / "not-a-folder", tool_);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().code, ENOTDIR);
  EXPECT_EQ(plan.error().text, "Not a directory");
}

TEST_F(CliLinksTest, ApplyingMakesTheFolderAndReplacesOnlyTheNamesToLink) {
  make(user_, "vtl", Entry::StaleApp);
  // The plan is written by hand here, so applying is tested apart from classifying. user_/vtl
  // already holds a stale link, which shows that a name in to_link is replaced and not just
  // created.
  SysResult<AppliedLinks> applied =
      apply_cli_links(user_, tool_, CliLinkPlan{{}, {"vtl", "vortle"}, {}});
  ASSERT_TRUE(applied.ok()) << applied.error().text;
  EXPECT_EQ(applied.value().linked, (Names{"vtl", "vortle"}));
  EXPECT_TRUE(links_to_tool(user_ / "vtl"));
  EXPECT_TRUE(links_to_tool(user_ / "vortle"));

  // Nothing to link: nothing is touched, not even a missing folder.
  fs::path elsewhere = dir_ / "elsewhere";
  applied = apply_cli_links(elsewhere, tool_, CliLinkPlan{{"vtl"}, {}, {"vortle"}});
  ASSERT_TRUE(applied.ok());
  // Names already current are reported as linked too, so a caller sees the full set of working
  // names and not just the new ones.
  EXPECT_EQ(applied.value().linked, Names{"vtl"});
  EXPECT_EQ(applied.value().foreign, Names{"vortle"});
  EXPECT_FALSE(fs::exists(elsewhere));

  write_file(dir_ / "file", "");
  // The folder has to be made before linking, and it cannot be made below a regular file.
  applied = apply_cli_links(dir_ / "file/bin", tool_, CliLinkPlan{{}, {"vtl"}, {}});
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().code, ENOTDIR);
}

// Runs the whole installer without administrator rights. Both names ours gives "installed", one
// foreign name "partial", two foreign names "skipped"; the flag picks English or Chinese text.
TEST_F(CliLinksTest, InstallsDirectlyWhereTheFolderIsWritable) {
  struct Case {
    Entry vtl, vortle;
    bool chinese;
    std::string status, message;
  };
  // The messages say /usr/local/bin although system_ is a temporary folder: the name is fixed text
  // and is not taken from the argument.
  const Case cases[] = {
      {Entry::ToTool, Entry::ToTool, false, "installed",
       "Installed vtl and vortle in /usr/local/bin. You can run vtl in any terminal now."},
      {Entry::Missing, Entry::Missing, false, "installed",
       "Installed vtl and vortle in /usr/local/bin. You can run vtl in any terminal now."},
      {Entry::Missing, Entry::StaleEngine, true, "installed",
       "已在 /usr/local/bin 安装 vtl 和 vortle，现在可以直接在终端使用。"},
      {Entry::File, Entry::Missing, false, "partial",
       "Updated /usr/local/bin links; left unrelated command(s) untouched: vtl."},
      {Entry::ToTool, Entry::Folder, true, "partial",
       "已在 /usr/local/bin 更新命令行链接，保留了其他程序占用的：vortle。"},
      {Entry::Other, Entry::Folder, false, "skipped",
       "No links were changed in /usr/local/bin; existing command(s) belong to another tool: "
       "vtl, vortle."},
      {Entry::Other, Entry::File, true, "skipped",
       "未修改 /usr/local/bin：vtl、vortle 已被其他程序占用。"},
  };
  for (const Case& c : cases) {
    fs::remove_all(system_);
    // The user folder is cleared as well, so the links checked at the end of the row come from
    // this run.
    fs::remove_all(user_);
    make(system_, "vtl", c.vtl);
    make(system_, "vortle", c.vortle);
    Result<InstallOutcome> outcome = install_cli_links_in(places(), c.chinese);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->status, c.status);
    EXPECT_EQ(outcome->message, c.message);
    // Ours now point at the tool; the others' are as they were.
    for (const auto& [name, entry] : {std::pair{"vtl", c.vtl}, std::pair{"vortle", c.vortle}}) {
      // Files, folders and links to other programs belong to someone else; for them the expected
      // answer is that no link to the tool has appeared.
      bool ours = entry != Entry::Other && entry != Entry::File && entry != Entry::Folder;
      EXPECT_EQ(links_to_tool(system_ / name) || entry == Entry::RelativeToTool, ours) << name;
    }
    // The user folder is filled whatever became of the system folder, even in the rows that answer
    // "skipped".
    EXPECT_TRUE(links_to_tool(user_ / "vtl"));
    EXPECT_TRUE(links_to_tool(user_ / "vortle"));
  }
}

// A missing tool is an error, while a translocated app is a normal outcome with status
// "transient", because the user can move the app and try again.
TEST_F(CliLinksTest, RefusesWithoutAToolAndWaitsForAMove) {
  CliInstallPlaces none = places();
  none.tool.reset();
  EXPECT_EQ(install_cli_links_in(none, false).error(),
            "Not running from a packaged Vortle.app bundle.");
  EXPECT_EQ(install_cli_links_in(none, true).error(),
            "当前不是打包后的 macOS 应用，无法安装内置 vtl 命令。");

  CliInstallPlaces translocated = places();
  // No such file is created; the AppTranslocation component in the path is enough.
  translocated.tool = dir_ / "AppTranslocation/X/Vortle.app/Contents/MacOS/vtl";
  Result<InstallOutcome> outcome = install_cli_links_in(translocated, false);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->status, "transient");
  EXPECT_EQ(outcome->message,
            "Move Vortle.app to Applications (or a writable drive) before installing the vtl "
            "command.");
  // Neither folder was made, so the installer stopped before any link work, the user folder
  // included.
  EXPECT_FALSE(fs::exists(system_));
  EXPECT_FALSE(fs::exists(user_));
}

TEST_F(CliLinksTest, FailuresOtherThanPermissionAreReportedWithTheirText) {
  // The user folder's failure does not count; the system folder's does, its
  // classification's error alone, a linking error after the failure message.
  write_file(dir_ / "file", "");
  CliInstallPlaces broken = places();
  broken.user_folder = dir_ / "file/bin";
  broken.system_folder = dir_ / "file/usr-local-bin";
  EXPECT_EQ(install_cli_links_in(broken, false).error(), "Not a directory");

  // Names below a dangling link look merely missing, so classification passes and both are
  // planned. Making the folder then fails because the link already occupies its name, which brings
  // the failure into the linking step.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  broken.system_folder = dir_ / "dangling";
  EXPECT_EQ(install_cli_links_in(broken, false).error(),
            "Could not install vtl in /usr/local/bin.\nFile exists");
  EXPECT_EQ(install_cli_links_in(broken, true).error(),
            "无法安装 vtl 到 /usr/local/bin。\nFile exists");
}

// The text is wrapped in single quotes, where the shell leaves $, backquotes and backslashes
// alone. A single quote must close the string, add an escaped quote and open it again: o'brien
// becomes 'o'\''brien'.
TEST_F(CliLinksTest, QuotesForTheShell) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Applications/Vortle.app", "'/Applications/Vortle.app'"},
      {"/Users/o'brien/Vortle.app", "'/Users/o'\\''brien/Vortle.app'"},
      {"", "''"},
      {"a \"b\" $c `d` \\e", "'a \"b\" $c `d` \\e'"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quote_for_shell(text).value(), quoted);
  for (const std::string& bad :
       {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
    EXPECT_EQ(quote_for_shell(bad).error(), "CLI path contains unsupported control characters.");
  }
}

// Each name is tested again inside the script, since it may change between classification and the
// administrator's consent. "-e" follows links, so "-L" is needed to let a working link through,
// and "-n" stops ln from creating the new link inside a folder the old one points to. The steps
// are joined by &&, so the first failure ends the script.
TEST_F(CliLinksTest, ThePrivilegedScriptLinksOnlyWhatIsMissingOrOurs) {
  EXPECT_EQ(
      privileged_link_script("/usr/local/bin", "/Applications/Vortle.app/Contents/MacOS/vtl",
                             {"vtl", "vortle"})
          .value(),
      "mkdir -p '/usr/local/bin' && ([ ! -e '/usr/local/bin/vtl' ] || [ -L '/usr/local/bin/vtl' "
      "]) && ln -sfn '/Applications/Vortle.app/Contents/MacOS/vtl' '/usr/local/bin/vtl' && ([ ! "
      "-e '/usr/local/bin/vortle' ] || [ -L '/usr/local/bin/vortle' ]) && ln -sfn "
      "'/Applications/Vortle.app/Contents/MacOS/vtl' '/usr/local/bin/vortle'");
  // Just the known link names are accepted, so no other command in the folder can be replaced with
  // administrator rights.
  EXPECT_EQ(privileged_link_script("/usr/local/bin", "/A/vtl", {"vtl", "ls"}).error(),
            "Unsupported CLI alias: ls");
  EXPECT_EQ(privileged_link_script("/usr/local/bin", "/A\nB/vtl", {"vtl"}).error(),
            "CLI path contains unsupported control characters.");
  // The two paths have separate messages. The byte 0xff cannot occur in UTF-8, and 0xc3 in the
  // next check needs a continuation byte but is followed by a slash.
  EXPECT_EQ(privileged_link_script("/usr/\xff", "/A/vtl", {"vtl"}).error(),
            "Target bin path is not valid UTF-8.");
  EXPECT_EQ(privileged_link_script("/usr/local/bin", "/A\xc3/vtl", {"vtl"}).error(),
            "Vortle CLI path is not valid UTF-8.");
}

// Backslashes have to be doubled before quotes are escaped; in the other order the backslash put
// before a quote would be doubled too and the quote would end the string. Here \b"c becomes
// \\b\"c.
TEST_F(CliLinksTest, TheAppleScriptEscapesBackslashesThenQuotes) {
  EXPECT_EQ(administrator_applescript("ln -sfn '/a\\b\"c' 'd'"),
            "do shell script \"ln -sfn '/a\\\\b\\\"c' 'd'\" with administrator privileges");
}

// Exit status 0 is success. Otherwise the error output decides: a mention of the user cancelling,
// in any letter case, is a cancel, other text is trimmed and becomes the detail, and blank output
// or death by a signal falls back to a fixed sentence.
TEST_F(CliLinksTest, ReadsTheAdministratorRunsAnswer) {
  struct Case {
    std::string body;
    AdminRun::Kind kind;
    std::string detail;
  };
  const Case cases[] = {
      {"exit 0", AdminRun::Kind::Success, ""},
      {"echo 'execution error: User canceled. (-128)' >&2; exit 1", AdminRun::Kind::Cancelled, ""},
      {"echo 'USER CANCELLED the request' >&2; exit 1", AdminRun::Kind::Cancelled, ""},
      {"echo '  ln: /usr/local/bin/vtl: File exists  ' >&2; exit 1", AdminRun::Kind::Failed,
       "ln: /usr/local/bin/vtl: File exists"},
      {"echo '   ' >&2; exit 1", AdminRun::Kind::Failed, "Administrator authorization failed."},
      {"kill -9 $$", AdminRun::Kind::Failed, "Administrator authorization failed."},
  };
  fs::path stub = dir_ / "osascript";
  for (const Case& c : cases) {
    write_script(stub,
                 "printf '%s\\n' \"$@\" > '" + (dir_ / "args").string() + "'\n" + c.body + "\n");
    AdminRun run = run_as_administrator(stub, "echo \"hi\"");
    EXPECT_EQ(run.kind, c.kind) << c.body;
    EXPECT_EQ(run.detail, c.detail) << c.body;
  }
  // Two arguments arrive, "-e" and the whole AppleScript, with the quotes of the command escaped.
  EXPECT_EQ(read_file(dir_ / "args"),
            "-e\ndo shell script \"echo \\\"hi\\\"\" with administrator privileges\n");

  // A program that cannot be started is a failure carrying the system's text, in the same form as
  // one that ran and failed.
  AdminRun missing = run_as_administrator((dir_ / "none").string(), "true");
  EXPECT_EQ(missing.kind, AdminRun::Kind::Failed);
  EXPECT_EQ(missing.detail, "No such file or directory");
}

// Runs the installer as an account that may not write the system folder; its outcome
// as "status\nmessage", or "error\ntext".
std::string install_unprivileged(const CliInstallPlaces& places, bool chinese) {
  // The work happens in a child process because giving up root cannot be undone, and the test
  // process still needs its rights for cleaning up. The pipe brings the answer back.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Groups go before the user: once setuid has succeeded the process may no longer change them.
    // If any step fails the child leaves without writing, and the caller gets an empty text that
    // matches no expected answer.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(2);
    }
    Result<InstallOutcome> outcome = install_cli_links_in(places, chinese);
    std::string text =
        outcome.ok() ? outcome->status + "\n" + outcome->message : "error\n" + outcome.error();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  // Reads until the child's end closes. This relies on the parent having closed its own copy of
  // the write end above, or the read would wait forever.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_fds[0]);
  // The child is collected so that no zombie stays behind; its exit status is not looked at, since
  // the text tells the outcome.
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

// Provides a folder the installer cannot write and an osascript stub whose log shows what would
// have run with administrator rights.
class PrivilegedInstallTest : public CliLinksTest {
 protected:
  PrivilegedInstallTest() {
    fs::create_directories(locked_);
    // The stub runs in the child under another account when the tests run as root, so its log goes
    // to a separate folder that everyone may write.
    fs::create_directories(log_dir_);
    ::chmod(log_dir_.c_str(), 0777);
    // Permission bits do not bind root, and the child drops to an account that does not own the
    // folder, so the write bits are removed just for ordinary accounts.
    if (::geteuid() != 0) ::chmod(locked_.c_str(), 0555);
  }
  // Gives the folder its write bit back. This runs before the base class destroys dir_, whose
  // contents could not be removed otherwise.
  ~PrivilegedInstallTest() override { ::chmod(locked_.c_str(), 0755); }

  // A stand-in for the administrator run that logs its arguments and answers as told.
  std::string osascript(const std::string& answer) {
    fs::path stub = dir_ / "osascript";
    // Logs before answering, so the arguments are kept even when the answer exits with an error.
    write_script(stub, "printf '%s\\n' \"$@\" > '" + log().string() + "'\n" + answer + "\n");
    return stub.string();
  }
  fs::path log() const { return log_dir_ / "args"; }

  fs::path locked_ = dir_ / "locked";
  fs::path log_dir_ = dir_ / "log";
};

TEST_F(PrivilegedInstallTest, AsksForAdministratorRightsWhenThePermissionIsDenied) {
  system_ = locked_ / "usr/local/bin";  // missing and not creatable
  std::string answer = install_unprivileged(places(osascript("exit 0")), false);
  EXPECT_EQ(answer,
            "installed\nInstalled vtl and vortle in /usr/local/bin. You can run vtl in any "
            "terminal now.");
  // The script holds the real temporary paths, whereas the message above names the fixed
  // /usr/local/bin.
  std::string folder = system_.string();
  std::string tool = tool_.string();
  EXPECT_EQ(read_file(log()), "-e\ndo shell script \"mkdir -p '" + folder + "' && ([ ! -e '" +
                                  folder + "/vtl' ] || [ -L '" + folder + "/vtl' ]) && ln -sfn '" +
                                  tool + "' '" + folder + "/vtl' && ([ ! -e '" + folder +
                                  "/vortle' ] || [ -L '" + folder + "/vortle' ]) && ln -sfn '" +
                                  tool + "' '" + folder +
                                  "/vortle'\" with administrator privileges\n");
}

TEST_F(PrivilegedInstallTest, CountsTheLinksAlreadyOursAndNamesTheForeignOnes) {
  system_ = locked_;
  ::chmod(locked_.c_str(), 0755);
  // The file has to be placed while the folder is still writable; the folder is locked again right
  // after.
  make(system_, "vtl", Entry::File);
  if (::geteuid() != 0) ::chmod(locked_.c_str(), 0555);
  std::string answer = install_unprivileged(places(osascript("exit 0")), true);
  EXPECT_EQ(answer, "partial\n已在 /usr/local/bin 更新命令行链接，保留了其他程序占用的：vtl。");
  // Just the free name may reach the script. The search for the foreign one includes the closing
  // quote, so it looks for exactly the quoted link path in the locked folder.
  EXPECT_NE(read_file(log()).value_or("").find("/vortle"), std::string::npos);
  EXPECT_EQ(read_file(log()).value_or("").find((locked_ / "vtl").string() + "'"),
            std::string::npos);
}

// A cancel is an ordinary outcome with its own status, whereas a failed run is an error made of
// the general sentence and, on a new line, the detail.
TEST_F(PrivilegedInstallTest, ACancelOrAFailureOfTheAdministratorRun) {
  system_ = locked_ / "bin";
  const std::pair<std::string, std::string> cases[] = {
      {"echo 'execution error: User canceled. (-128)' >&2; exit 1",
       "cancelled\nAuthorization cancelled. You can retry or link vtl manually in a terminal."},
      {"exit 1",
       "error\nCould not install vtl in /usr/local/bin.\nAdministrator authorization "
       "failed."},
      {"echo 'sh: mkdir: Read-only file system' >&2; exit 1",
       "error\nCould not install vtl in /usr/local/bin.\nsh: mkdir: Read-only file system"},
  };
  for (const auto& [answer, expected] : cases) {
    EXPECT_EQ(install_unprivileged(places(osascript(answer)), false), expected);
  }
}

TEST_F(PrivilegedInstallTest, AControlCharacterInThePathFailsBeforeAnyRun) {
  // The line break sits in the tool's path, which quoting refuses. The missing log then proves
  // that the stub was not started.
  tool_ = dir_ / "Line\nBreak/Vortle.app/Contents/MacOS/vtl";
  write_file(tool_, "");
  system_ = locked_ / "bin";
  EXPECT_EQ(install_unprivileged(places(osascript("exit 0")), false),
            "error\nCLI path contains unsupported control characters.");
  EXPECT_FALSE(fs::exists(log()));
}

// Unlike an installation, the refresh does not add absent names to the system folder: vtl was
// stale and is relinked, vortle was missing and stays so.
TEST_F(CliLinksTest, TheRefreshOnlyBringsStaleLinksOfOursUpToDate) {
  make(system_, "vtl", Entry::StaleApp);
  make(system_, "vortle", Entry::Missing);
  refresh_cli_links_in(tool_, system_, user_);
  EXPECT_TRUE(links_to_tool(system_ / "vtl"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(system_ / "vortle")));
  // The user folder is made and filled as by the installer.
  EXPECT_TRUE(links_to_tool(user_ / "vtl"));
  EXPECT_TRUE(links_to_tool(user_ / "vortle"));

  fs::remove_all(system_);
  make(system_, "vtl", Entry::Other);
  make(system_, "vortle", Entry::StaleEngine);
  // Without a user folder just the system folder is refreshed, and a link to another program keeps
  // its target.
  refresh_cli_links_in(tool_, system_, std::nullopt);
  EXPECT_EQ(fs::read_symlink(system_ / "vtl"), "/opt/other/bin/vtl");
  EXPECT_TRUE(links_to_tool(system_ / "vortle"));

  // A missing system folder stays missing.
  fs::path missing = dir_ / "no-bin";
  refresh_cli_links_in(tool_, missing, std::nullopt);
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(CliLinksTest, TheHomeFolderIsHomeElseTheAccounts) {
  ScopedEnv env;
  env.set("HOME", "/somewhere/else");
  EXPECT_EQ(cli_home_folder(), fs::path("/somewhere/else"));
  // An empty HOME counts as unset, so the account's own folder is used; USERPROFILE is set to
  // prove that it is not consulted.
  env.set("HOME", "");
  env.set("USERPROFILE", "/not/this");
  std::optional<fs::path> account = cli_home_folder();
  ASSERT_TRUE(account.has_value());
  EXPECT_NE(*account, fs::path("/not/this"));
  EXPECT_FALSE(account->empty());
}

// Opens three windows in a fake app, two that should hear about a change and one, play-local-4000,
// that should not.
class MenuInstallerTest : public CliLinksTest {
 protected:
  MenuInstallerTest() {
    // The recorded alerts are shared by the whole process, so they are cleared before and after
    // each test.
    native::testing::fake_reset_webkit_tweaks();
    for (const char* label : {"main", "page-3", "play-local-4000"}) {
      fw::WindowDescription description;
      description.label = label;
      (void)app_->build_window(description);
    }
  }
  ~MenuInstallerTest() override { native::testing::fake_reset_webkit_tweaks(); }

  std::map<std::string, std::vector<std::string>> scripts() {
    // Takes a fresh snapshot on every call, so a test has to call it again after each action.
    std::map<std::string, std::vector<std::string>> seen;
    for (const char* label : {"main", "page-3", "play-local-4000"}) {
      seen[label] = app_->fake_webview(label)->scripts();
    }
    return seen;
  }

  std::shared_ptr<fw::testing::FakeApp> app_ = fw::testing::FakeApp::create();
};

TEST_F(MenuInstallerTest, TellsShellPagesAndShowsTheOutcome) {
  install_cli_from_menu_in(app_, places(), true);
  // The scripts are already there at this point, but the alert waits for run_pending().
  EXPECT_TRUE(native::testing::fake_alerts().empty());  // posted to the main thread
  const std::vector<std::string> changed{"dispatchEvent(new Event('vtl-cli-changed'))"};
  EXPECT_EQ(scripts()["main"], changed);
  EXPECT_EQ(scripts()["page-3"], changed);
  EXPECT_TRUE(scripts()["play-local-4000"].empty());
  app_->run_pending();
  std::vector<native::Alert> alerts = native::testing::fake_alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].message, "Vortle");
  EXPECT_EQ(alerts[0].informative_text,
            "已在 /usr/local/bin 安装 vtl 和 vortle，现在可以直接在终端使用。");
  EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"好"});
}

// Neither a skipped installation nor an error changes a link, so the pages are not told. Both
// still queue an alert, shown in the order of the calls.
TEST_F(MenuInstallerTest, OtherOutcomesAndFailuresOnlyShowTheirText) {
  make(system_, "vtl", Entry::File);
  make(system_, "vortle", Entry::Folder);
  CliInstallPlaces none = places();
  none.tool.reset();
  install_cli_from_menu_in(app_, places(), false);
  install_cli_from_menu_in(app_, none, false);
  app_->run_pending();
  std::vector<native::Alert> alerts = native::testing::fake_alerts();
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].informative_text,
            "No links were changed in /usr/local/bin; existing command(s) belong to another tool: "
            "vtl, vortle.");
  EXPECT_EQ(alerts[1].informative_text, "Not running from a packaged Vortle.app bundle.");
  EXPECT_EQ(alerts[1].buttons, std::vector<std::string>{"OK"});
  EXPECT_TRUE(scripts()["main"].empty());
}

}  // namespace
}  // namespace vtl::desktop
