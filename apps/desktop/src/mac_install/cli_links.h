// The `vtl` command links in the user's command folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vtl/fw/app.h"
#include "vtl/json.h"
#include "vtl/result.h"
#include "vtl/tasks.h"

namespace vtl::desktop {

void refresh_cli_links(const std::filesystem::path& tool);
void install_cli_from_menu(fw::AppHandle app);

// ---- The installer's parts --------------------------------------------------------

// The link names, in the order every list keeps.
inline constexpr std::string_view kCliLinkNames[] = {"vtl", "vortle"};

// A failed system call: its errno and the system's text for it.
struct SystemError {
  int code = 0;
  std::string text;
};

template <class T>
class SysResult {
 public:
  SysResult(T value) : v_(std::move(value)) {}            // NOLINT: implicit by design
  SysResult(SystemError error) : v_(std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  const SystemError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, SystemError> v_;
};

// CliLinkPlan: where each link name of one folder stands.
struct CliLinkPlan {
  std::vector<std::string> current;  // already a link to the tool
  std::vector<std::string> to_link;  // missing, or a stale link of ours
  std::vector<std::string> foreign;  // another program's
};

struct AppliedLinks {
  std::vector<std::string> linked;
  std::vector<std::string> foreign;
};

struct InstallOutcome {
  std::string status;  // "installed", "partial", "skipped", "cancelled", "transient"
  std::string message;
};

Json outcome_json(const InstallOutcome& outcome);

SysResult<CliLinkPlan> classify_cli_links(const std::filesystem::path& folder,
                                          const std::filesystem::path& tool);
SysResult<AppliedLinks> apply_cli_links(const std::filesystem::path& folder,
                                        const std::filesystem::path& tool, const CliLinkPlan& plan);
// Never asks for privileges.
SysResult<AppliedLinks> link_cli_directly(const std::filesystem::path& folder,
                                          const std::filesystem::path& tool);

// Whether a link target ends with one of this product's stale-link suffixes,
// component by component.
bool is_stale_link_target(const std::filesystem::path& target);

// Single-quoted for a POSIX shell; fails on NUL, line feed and carriage return.
Result<std::string> quote_for_shell(std::string_view text);
// The script that makes the `to_link` names in `folder` with administrator rights.
Result<std::string> privileged_link_script(const std::filesystem::path& folder,
                                           const std::filesystem::path& tool,
                                           const std::vector<std::string>& to_link);
// `do shell script "…" with administrator privileges`, the script escaped for the
// AppleScript string.
std::string administrator_applescript(std::string_view script);

struct AdminRun {
  enum class Kind { Success, Cancelled, Failed };
  Kind kind = Kind::Success;
  std::string detail;  // Failed only
};
// Runs the script through `osascript` (a path or a bare name) and waits for it.
AdminRun run_as_administrator(const std::string& osascript, std::string_view script);

InstallOutcome describe_install_outcome(size_t ours, const std::vector<std::string>& foreign,
                                        bool chinese);

// Where the installer works. The defaults are the real places.
struct CliInstallPlaces {
  std::optional<std::filesystem::path> tool;         // locate_packaged_cli()
  std::filesystem::path system_folder;               // "/usr/local/bin"
  std::optional<std::filesystem::path> user_folder;  // ".local/bin" of the home folder
  std::string osascript;                             // the privileged script's runner
};
CliInstallPlaces default_install_places();

// HOME when set and not empty, else the account's home folder in the user database.
std::optional<std::filesystem::path> cli_home_folder();

// install_cli_links: `chinese` chooses the messages.
Result<InstallOutcome> install_cli_links(bool chinese);
Result<InstallOutcome> install_cli_links_in(const CliInstallPlaces& places, bool chinese);

// The command install_cli's work, for the blocking pool: messages follow ui_language.
Result<Json> run_install_cli_task(const fw::AppHandle& app);
// The command's body: run_install_cli_task on the blocking pool, awaited.
tasks::Task<Result<Json>> install_cli(fw::AppHandle app);

// The menu installer with its places and language given.
void install_cli_from_menu_in(const fw::AppHandle& app, const CliInstallPlaces& places,
                              bool chinese);
// Main thread: the modal alert with the product name and `text`.
void show_install_alert(const std::string& text, bool chinese);

void refresh_cli_links_in(const std::filesystem::path& tool, const std::filesystem::path& system,
                          const std::optional<std::filesystem::path>& user);

}  // namespace vtl::desktop
