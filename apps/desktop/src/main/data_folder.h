// Home and data folders, the UI language and the custom engine home.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vtl::desktop {

// HOME, or USERPROFILE only when HOME is unset; an empty value means none.
std::optional<std::filesystem::path> home_dir();
// The home folder joined with ".vortle".
std::optional<std::filesystem::path> default_data_folder();
// VTL_HOME verbatim when set and not empty, else the default data folder.
std::optional<std::filesystem::path> data_folder();

// The resolved, absolute text form of a home path, without trailing separators.
std::string normalize_home_path(const std::filesystem::path& path);
// The normalised VTL_HOME when it names a home other than the default one.
std::optional<std::string> custom_engine_home();

bool ui_language();             // true: Simplified Chinese
bool system_prefers_chinese();  // SYSTEM_PREFERS_CHINESE, computed once

// Whether the output of `defaults read -g AppleLanguages` puts a Chinese entry first.
bool language_list_prefers_chinese(std::string_view defaults_output);

// The whole regular file as text; none when it cannot be read, is no regular file (a
// FIFO or device in its place is never read) or is not UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// UiSettings ("ui.json" in the data folder): the text stored under `key` of its
// object "values"; none when the file, the object or a string value is missing.
std::optional<std::string> read_ui_setting(std::string_view key);

// The three keys the shell reads, from one read of "ui.json".
struct UiSettings {
  std::optional<std::string> language;    // "vtl.language"
  std::optional<std::string> app_icon;    // "vtl.appIcon"
  std::optional<std::string> appearance;  // "vtl.appearance"
};
UiSettings read_ui_settings();
// ui_language() from settings already read.
bool ui_language(const UiSettings& settings);

}  // namespace vtl::desktop
