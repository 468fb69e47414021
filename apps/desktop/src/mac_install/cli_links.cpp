/*
 * Installs the command links to the packaged tool in a system folder and in a per-user one. Each
 * run first sorts the link names into current, to be linked and foreign, then touches only the
 * second group, so another program's command stays as it is. Links are first made with the
 * process's own rights; a permission error in the system folder leads to a shell script run
 * through AppleScript with administrator rights. The command task and the menu item share this
 * path and differ in how they report the outcome. A separate refresh repairs stale system links
 * without asking for rights.
 */
#include "src/mac_install/cli_links.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "src/mac_install/bundle.h"
#include "src/main/data_folder.h"
#include "src/main/programs.h"
#include "src/webkit/webkit_plugin.h"
#include "vtl/native/alert.h"
#include "vtl/process.h"
#include "vtl/tasks.h"

namespace vtl::desktop {

namespace fs = std::filesystem;

namespace {

// The message tables below spell this folder out as plain text, so a change here must be made
// there too.
constexpr const char* kSystemFolder = "/usr/local/bin";
constexpr const char* kChangedScript = "dispatchEvent(new Event('vtl-cli-changed'))";

// Both tables fill this by position, so a new field needs its text at the same place in each. The
// before and after pairs surround the joined list of foreign names, because a language may need
// words after the list, as the Chinese skipped message does.
struct Texts {
  const char* not_packaged;
  const char* move_first;
  const char* installed;
  const char* partial_before;
  const char* partial_after;
  const char* skipped_before;
  const char* skipped_after;
  const char* cancelled;
  const char* failed;
  const char* separator;
};

constexpr Texts kEnglish{
    "Not running from a packaged Vortle.app bundle.",
    "Move Vortle.app to Applications (or a writable drive) before installing the vtl command.",
    "Installed vtl and vortle in /usr/local/bin. You can run vtl in any terminal now.",
    "Updated /usr/local/bin links; left unrelated command(s) untouched: ",
    ".",
    "No links were changed in /usr/local/bin; existing command(s) belong to another tool: ",
    ".",
    "Authorization cancelled. You can retry or link vtl manually in a terminal.",
    "Could not install vtl in /usr/local/bin.",
    ", ",
};

constexpr Texts kChinese{
    "当前不是打包后的 macOS 应用，无法安装内置 vtl 命令。",
    "请先将 Vortle.app 拖到「应用程序」文件夹（或可写外置盘）再安装 vtl 命令。",
    "已在 /usr/local/bin 安装 vtl 和 vortle，现在可以直接在终端使用。",
    "已在 /usr/local/bin 更新命令行链接，保留了其他程序占用的：",
    "。",
    "未修改 /usr/local/bin：",
    " 已被其他程序占用。",
    "已取消授权。你可以重试，或在终端手动创建链接。",
    "无法安装 vtl 到 /usr/local/bin。",
    "、",
};

const Texts& texts(bool chinese) {
  return chinese ? kChinese : kEnglish;
}

// Callers pass errno straight from the failed call, before anything else can overwrite it.
SystemError system_error(int code) {
  return SystemError{code, process::system_text(code)};
}

// Components as a path compares them: no empty ones, no "." after the first.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  if (!path.empty() && path.front() == '/') parts.emplace_back("/");
  size_t start = 0;
  // The loop also runs with start equal to the size, which ends it cleanly on an empty path or a
  // trailing slash: both give an empty part, which is dropped. "/a//./b/" becomes "/", "a", "b",
  // while "./a" keeps its leading ".".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// Compares backwards from the last component, so whole names must match:
// "/x/MyVortle.app/Contents/MacOS/vtl" does not end with the app suffix. The length test comes
// first because std::equal would otherwise read past the start of the shorter path.
bool ends_with_components(const fs::path& path, const std::vector<std::string>& suffix) {
  std::vector<std::string> parts = components(path.native());
  if (parts.size() < suffix.size()) return false;
  return std::equal(suffix.rbegin(), suffix.rend(), parts.rbegin());
}

// Uses lstat so that a dangling link counts as existing; stat would follow it and report nothing
// there. Any lstat failure, not just a missing entry, reads as absent.
bool entry_exists(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// Replaces whatever is at `link` by a symbolic link to `tool`.
std::optional<SystemError> relink(const fs::path& link, const fs::path& tool) {
  // symlink() refuses an existing name, so the old entry has to go first. unlink removes the link
  // itself and not its target, and it fails on a directory. If symlink() then fails, the name is
  // left missing, which a later classification lists for linking again.
  if (entry_exists(link) && ::unlink(link.c_str()) != 0) return system_error(errno);
  if (::symlink(tool.c_str(), link.c_str()) != 0) return system_error(errno);
  return std::nullopt;
}

std::string join(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += separator;
    out += names[i];
  }
  return out;
}

std::string lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // of UTF-8 text can be where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool is_shell_page(const std::string& label) {
  return label == "main" || label.starts_with("page-");
}

// The text moves into the closure because the alert is shown later on the main thread, after the
// caller's string may be gone.
void post_install_alert(const fw::AppHandle& app, std::string text, bool chinese) {
  (void)app->run_on_main_thread(
      [text = std::move(text), chinese] { show_install_alert(text, chinese); });
}

std::optional<fs::path> user_link_folder() {
  std::optional<fs::path> home = cli_home_folder();
  if (!home) return std::nullopt;
  return *home / ".local/bin";
}

}  // namespace

Json outcome_json(const InstallOutcome& outcome) {
  return Json{{"message", outcome.message}, {"status", outcome.status}};
}

// Recognizes links left by another copy of the tool, wherever that copy lay.
// "/Volumes/Disk/Vortle.app/Contents/MacOS/vtl" matches the first suffix and "/opt/vtl/bin/vtl"
// the second; "/opt/other/bin/vtl" matches neither and so counts as foreign.
bool is_stale_link_target(const fs::path& target) {
  static const std::vector<std::string> kApp{"Vortle.app", "Contents", "MacOS", "vtl"};
  static const std::vector<std::string> kEngine{"vtl", "bin", "vtl"};
  return ends_with_components(target, kApp) || ends_with_components(target, kEngine);
}

// Only reads the file system. Every name ends up in exactly one of the three lists, or the whole
// call fails with the first system error.
SysResult<CliLinkPlan> classify_cli_links(const fs::path& folder, const fs::path& tool) {
  CliLinkPlan plan;
  for (std::string_view name : kCliLinkNames) {
    fs::path link = folder / name;
    struct stat status {};
    if (::lstat(link.c_str(), &status) != 0) {
      // ENOENT also covers a folder that does not exist yet, so there all names are to be linked.
      // Other errors, such as a folder that may not be searched, say nothing about the entry and
      // end the call.
      if (errno != ENOENT) return system_error(errno);
      plan.to_link.emplace_back(name);
      continue;
    }
    // A regular file or a directory under the name is never ours to replace, even if it is a copy
    // of the tool.
    if (!S_ISLNK(status.st_mode)) {
      plan.foreign.emplace_back(name);
      continue;
    }
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    if (ec) return system_error(ec.value());
    // A relative link target is resolved from the folder that holds the link, not from the working
    // directory: "../x/vtl" in "/usr/local/bin" is compared as "/usr/local/bin/../x/vtl".
    if (target.empty() || target.native().front() != '/') target = folder / target;
    // The test for the current tool must come before the stale one, since the tool's own path can
    // end with a stale suffix and would then be relinked on every run.
    if (is_same_path(target, tool)) {
      plan.current.emplace_back(name);
    } else if (is_stale_link_target(target)) {
      plan.to_link.emplace_back(name);
    } else {
      plan.foreign.emplace_back(name);
    }
  }
  return plan;
}

SysResult<AppliedLinks> apply_cli_links(const fs::path& folder, const fs::path& tool,
                                        const CliLinkPlan& plan) {
  // The linked list starts with the names that were already right, so its size counts all links
  // that are ours and not just the new ones.
  AppliedLinks applied{plan.current, plan.foreign};
  // Returning here keeps the folder from being created or written when there is nothing to do.
  if (plan.to_link.empty()) return applied;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return system_error(ec.value());
  for (const std::string& name : plan.to_link) {
    // The first failure ends the work, and links made before it stay. The plan is not changed, so
    // a caller can go through the same to_link list again by other means.
    if (auto failure = relink(folder / name, tool)) return *failure;
    applied.linked.push_back(name);
  }
  return applied;
}

SysResult<AppliedLinks> link_cli_directly(const fs::path& folder, const fs::path& tool) {
  SysResult<CliLinkPlan> plan = classify_cli_links(folder, tool);
  if (!plan.ok()) return plan.error();
  return apply_cli_links(folder, tool, plan.value());
}

Result<std::string> quote_for_shell(std::string_view text) {
  // The length 3 is needed because the set begins with NUL; without it the view would end there
  // and be empty.
  if (text.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
    return make_error("CLI path contains unsupported control characters.");
  }
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
      // added and the quoting opened again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// Builds one chain joined by &&, so a failed step stops those after it and exit code 0 means that
// every link was made. Nothing is run here; bad input gives an error instead of a script.
Result<std::string> privileged_link_script(const fs::path& folder, const fs::path& tool,
                                           const std::vector<std::string>& to_link) {
  if (!process::is_valid_utf8(folder.native())) {
    return make_error("Target bin path is not valid UTF-8.");
  }
  if (!process::is_valid_utf8(tool.native())) {
    return make_error("Vortle CLI path is not valid UTF-8.");
  }
  Result<std::string> quoted_folder = quote_for_shell(folder.native());
  if (!quoted_folder.ok()) return std::move(quoted_folder).take_error();
  Result<std::string> quoted_tool = quote_for_shell(tool.native());
  if (!quoted_tool.ok()) return std::move(quoted_tool).take_error();
  std::string script = "mkdir -p " + *quoted_folder;
  for (const std::string& name : to_link) {
    // Only the fixed link names may enter a script that runs with administrator rights, whatever
    // list the caller hands over.
    if (std::find(std::begin(kCliLinkNames), std::end(kCliLinkNames), name) ==
        std::end(kCliLinkNames)) {
      return make_error("Unsupported CLI alias: " + name);
    }
    // The test in the script looks at the entry again, because it may have changed since the plan
    // was made. [ ! -e ] follows links and so accepts a missing entry or a dangling link, and [ -L
    // ] accepts a live one. With ln, -f replaces the old link and -n keeps a link to a directory
    // from being entered.
    fs::path link = folder / name;
    if (!process::is_valid_utf8(link.native())) {
      return make_error("Target link path is not valid UTF-8.");
    }
    Result<std::string> quoted_link = quote_for_shell(link.native());
    if (!quoted_link.ok()) return std::move(quoted_link).take_error();
    // Anything there that is not a symbolic link stops the script.
    script += " && ([ ! -e " + *quoted_link + " ] || [ -L " + *quoted_link + " ]) && ln -sfn " +
              *quoted_tool + " " + *quoted_link;
  }
  return script;
}

// This is a second layer of escaping, on top of the shell quoting. A quoted path with '\'' in it
// is written as '\\'' here, and AppleScript turns it back before the shell sees it.
std::string administrator_applescript(std::string_view script) {
  std::string escaped;
  for (char c : script) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return "do shell script \"" + escaped + "\" with administrator privileges";
}

// Blocks until osascript ends, which includes the time the user takes over the password dialog.
AdminRun run_as_administrator(const std::string& osascript, std::string_view script) {
  Result<process::Output> done = process::run(osascript, {"-e", administrator_applescript(script)});
  if (!done.ok()) return AdminRun{AdminRun::Kind::Failed, done.error()};
  if (done->exit_code == 0) return AdminRun{};
  std::string error = process::trim(process::lossy_utf8(done->err));
  std::string folded = lower(error);
  // -128 is AppleScript's error number for a cancelled dialog and is found whatever the language
  // of the message. The English texts, in both spellings, are a second way to tell.
  if (error.find("-128") != std::string::npos ||
      folded.find("user canceled") != std::string::npos ||
      folded.find("user cancelled") != std::string::npos) {
    return AdminRun{AdminRun::Kind::Cancelled, {}};
  }
  if (error.empty()) error = "Administrator authorization failed.";
  return AdminRun{AdminRun::Kind::Failed, std::move(error)};
}

InstallOutcome describe_install_outcome(size_t ours, const std::vector<std::string>& foreign,
                                        bool chinese) {
  const Texts& t = texts(chinese);
  // With no foreign names the answer is "installed", whether links were just made or were right
  // already. One link of ours beside a foreign "vortle" gives "partial", and none of ours gives
  // "skipped".
  if (foreign.empty()) return {"installed", t.installed};
  std::string names = join(foreign, t.separator);
  if (ours > 0) return {"partial", t.partial_before + names + t.partial_after};
  return {"skipped", t.skipped_before + names + t.skipped_after};
}

std::optional<fs::path> cli_home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 for no fixed limit, hence the fallback size. The strings of the entry
  // point into this buffer, so the path is copied out before the function returns.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 512);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r returns 0 even when the account has no entry; only the null result pointer tells
  // the two apart.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
  return fs::path(found->pw_dir);
}

CliInstallPlaces default_install_places() {
  // The privileged runner is the osascript stand-in where there is one, else exactly
  // /usr/bin/osascript: never one found on the search path.
  return CliInstallPlaces{locate_packaged_cli(), kSystemFolder, user_link_folder(),
                          system_program("/usr/bin/osascript")};
}

Result<InstallOutcome> install_cli_links_in(const CliInstallPlaces& places, bool chinese) {
  const Texts& t = texts(chinese);
  if (!places.tool) return make_error(t.not_packaged);
  const fs::path& tool = *places.tool;
  // Checked before either folder is touched, so no link is made to an app that has yet to be
  // moved.
  if (needs_app_move(tool)) return InstallOutcome{"transient", t.move_first};
  // The user folder is a convenience: its result never decides the outcome.
  if (places.user_folder) (void)link_cli_directly(*places.user_folder, tool);

  SysResult<CliLinkPlan> plan = classify_cli_links(places.system_folder, tool);
  if (!plan.ok()) return make_error(plan.error().text);
  if (plan.value().to_link.empty()) {
    return describe_install_outcome(plan.value().current.size(), plan.value().foreign, chinese);
  }
  // The direct attempt comes first, so a user who may write to the folder sees no password dialog.
  SysResult<AppliedLinks> applied = apply_cli_links(places.system_folder, tool, plan.value());
  if (applied.ok()) {
    return describe_install_outcome(applied.value().linked.size(), applied.value().foreign,
                                    chinese);
  }
  int code = applied.error().code;
  // Only missing rights can be cured by an administrator; other errors, such as a full disk, are
  // reported as they are.
  if (code != EACCES && code != EPERM) {
    return make_error(std::string(t.failed) + "\n" + applied.error().text);
  }

  Result<std::string> script =
      privileged_link_script(places.system_folder, tool, plan.value().to_link);
  if (!script.ok()) return std::move(script).take_error();
  AdminRun run = run_as_administrator(places.osascript, *script);
  switch (run.kind) {
    case AdminRun::Kind::Success:
      // Success means the whole chain ran, so all planned names count as ours: one current and one
      // newly linked name give 2.
      return describe_install_outcome(plan.value().current.size() + plan.value().to_link.size(),
                                      plan.value().foreign, chinese);
    case AdminRun::Kind::Cancelled:
      return InstallOutcome{"cancelled", t.cancelled};
    case AdminRun::Kind::Failed:
      break;
  }
  return make_error(std::string(t.failed) + "\n" + run.detail);
}

Result<InstallOutcome> install_cli_links(bool chinese) {
  return install_cli_links_in(default_install_places(), chinese);
}

Result<Json> run_install_cli_task(const fw::AppHandle&) {
  Result<InstallOutcome> outcome = install_cli_links(ui_language());
  if (!outcome.ok()) return std::move(outcome).take_error();
  return outcome_json(*outcome);
}

tasks::Task<Result<Json>> install_cli(fw::AppHandle app) {
  // The work waits on file calls and perhaps a password dialog, so it runs on the blocking pool
  // while this coroutine is suspended.
  auto installing = tasks::Runtime::global().blocking([app] { return run_install_cli_task(app); });
  Result<Result<Json>> done = co_await installing;
  // Two results are nested: the outer one tells whether the blocking call delivered at all, the
  // inner one is the installer's own answer.
  if (!done.ok()) co_return std::move(done).take_error();
  co_return std::move(done).value();
}

void show_install_alert(const std::string& text, bool chinese) {
  native::Alert alert = make_alert(make_nsstring("Vortle"));
  alert.informative_text = make_nsstring(text);
  alert.buttons = {chinese ? "好" : "OK"};
  (void)native::run_modal_alert(alert);
}

void install_cli_from_menu_in(const fw::AppHandle& app, const CliInstallPlaces& places,
                              bool chinese) {
  Result<InstallOutcome> outcome = install_cli_links_in(places, chinese);
  if (!outcome.ok()) {
    post_install_alert(app, outcome.error(), chinese);
    return;
  }
  // The user has just dismissed the dialog and knows the result, so no alert follows.
  if (outcome->status == "cancelled") return;
  // The pages are told only when links of ours are in place. The event goes out before the alert
  // is posted.
  if (outcome->status == "installed" || outcome->status == "partial") {
    for (const fw::WindowPtr& window : app->windows()) {
      for (const fw::WebViewPtr& webview : window->webviews()) {
        if (is_shell_page(webview->label())) (void)webview->eval(kChangedScript);
      }
    }
  }
  post_install_alert(app, outcome->message, chinese);
}

void install_cli_from_menu(fw::AppHandle app) {
  // The menu takes its language from the system, whereas the command follows the interface
  // language.
  install_cli_from_menu_in(app, default_install_places(), system_prefers_chinese());
}

void refresh_cli_links_in(const fs::path& tool, const fs::path& system,
                          const std::optional<fs::path>& user) {
  // The user folder gets the full treatment, missing links included, and its failure does not stop
  // the system folder from being refreshed.
  if (user) (void)link_cli_directly(*user, tool);
  SysResult<CliLinkPlan> plan = classify_cli_links(system, tool);
  if (!plan.ok()) return;
  // Only stale links of ours are brought up to date here; nothing is created.
  for (const std::string& name : plan.value().to_link) {
    fs::path link = system / name;
    // to_link mixes missing names with stale links; this test leaves out the missing ones.
    if (!entry_exists(link)) continue;
    // A failure, usually for lack of rights, ends the refresh silently; it never falls back to the
    // administrator script.
    if (relink(link, tool)) return;
  }
}

void refresh_cli_links(const fs::path& tool) {
  refresh_cli_links_in(tool, kSystemFolder, user_link_folder());
}

}  // namespace vtl::desktop
