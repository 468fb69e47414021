// Dock badge and icon, appearance, focus, attention, terminal, settings, relaunch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vtl/fw/app.h"
#include "vtl/result.h"

namespace vtl::desktop {

// BADGE_COUNTS: a window's count, none or 0 removing it; the badge shows the largest.
void update_badge(const fw::AppHandle& app, const std::string& label,
                  std::optional<uint32_t> count);
// The dock icon from PNG bytes that live as long as the process. Main thread.
void set_dock_icon(const fw::AppHandle& app, std::span<const uint8_t> png);
// The main-thread task that set_app_icon posts.
void set_dock_icon_on_main(const fw::AppHandle& app, std::span<const uint8_t> png);

// The command bodies; `caller` is the calling web view.
Status set_badge(const fw::WebViewPtr& caller, uint32_t count);
Status set_app_icon(const fw::AppHandle& app, const std::string& icon);
Status set_appearance(const fw::AppHandle& app, const std::string& appearance);
Status focus_window(const fw::WebViewPtr& caller);
Status request_attention(const fw::WebViewPtr& caller);
Status open_terminal(const std::string& command);
Status open_notification_settings();
Status relaunch_desktop(const fw::AppHandle& app);

// The same with the program to run given.
Status open_terminal_with(const std::string& osascript, const std::string& command);
Status open_notification_settings_with(const std::string& open);

// A command open_terminal accepts: not blank, at most 300 characters, only letters,
// digits and " -._/:@=".
bool is_plain_command(std::string_view command);
// The address of the notification pane, for the bundle when it has an identifier.
std::string notification_settings_address(const std::optional<std::string>& bundle_identifier);
// The executable a relaunch starts: "vortle-desktop" beside the packaged tool, else the
// running executable; none unless it is a regular file.
std::optional<std::filesystem::path> relaunch_executable(
    const std::optional<std::filesystem::path>& packaged_tool,
    const std::optional<std::filesystem::path>& running_executable);

}  // namespace vtl::desktop
