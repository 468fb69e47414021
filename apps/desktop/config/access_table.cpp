#include "config/access_table.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vtl::desktop {

namespace {

// The 22 commands the shell itself answers, in name order.
constexpr std::array<std::string_view, 22> kShellCommands = {
    "focus_window",     "game_capture",
    "game_fullscreen",  "game_place",
    "game_post",        "game_remove",
    "game_tell",        "game_window",
    "install_cli",      "notification_permission",
    "notify_run",       "open_notification_settings",
    "open_terminal",    "pick_folder",
    "pick_folders",     "read_clipboard_files",
    "relaunch_desktop", "request_attention",
    "set_app_icon",     "set_appearance",
    "set_badge",        "set_zoom",
};

// The framework's own window commands, granted so that a page can act as its
// window's title bar.
constexpr std::array<std::string_view, 6> kWindowCommands = {
    "plugin:window|close",          "plugin:window|internal_toggle_maximize",
    "plugin:window|is_maximized",   "plugin:window|minimize",
    "plugin:window|start_dragging", "plugin:window|toggle_maximize",
};

constexpr std::string_view kGameTell = "game_tell";

// The patterns are constants of the program, so compiling them cannot fail.
Glob glob(std::string_view pattern) {
  return Glob::compile(pattern).value();
}

fw::CallerContext remote(std::string_view pattern) {
  return fw::CallerContext::remote(UrlPattern::compile(pattern).value());
}

std::vector<fw::CommandGrant> shell_grants() {
  std::vector<Glob> labels = {glob("main"), glob("page-*")};
  return {
      {labels, {}, fw::CallerContext::local()},
      {labels, {}, remote("http://127.0.0.1:*")},
  };
}

std::vector<fw::CommandGrant> game_grants() {
  std::vector<Glob> labels = {glob("game-*")};
  return {
      {labels, {}, fw::CallerContext::local()},
      {labels, {}, remote("http://localhost:*")},
      {labels, {}, remote("http://127.0.0.1:*")},
  };
}

}  // namespace

fw::CommandAccessTable build_command_access_table() {
  fw::CommandAccessTable table;
  // Compiled once; each command holds its own copy of its group's grants.
  const std::vector<fw::CommandGrant> shell = shell_grants();
  const std::vector<fw::CommandGrant> game = game_grants();
  for (std::string_view name : kShellCommands) {
    table.allowed.emplace(std::string(name), name == kGameTell ? game : shell);
  }
  for (std::string_view name : kWindowCommands) table.allowed.emplace(std::string(name), shell);
  return table;
}

fw::PermissionManifest build_permission_manifest() {
  fw::PermissionManifest manifest;
  manifest.key = "__app-acl__";
  for (std::string_view command : kShellCommands) {
    std::string name(command);
    for (char& c : name) {
      if (c == '_') c = '-';
    }
    manifest.permissions.push_back({"allow-" + name, {std::string(command)}, {}});
    manifest.permissions.push_back({"deny-" + name, {}, {std::string(command)}});
  }
  return manifest;
}

}  // namespace vtl::desktop
