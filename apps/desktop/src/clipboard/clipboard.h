// Files from the clipboard and descriptions of dropped files, within fixed limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vtl/fw/app.h"
#include "vtl/json.h"
#include "vtl/result.h"
#include "vtl/tasks.h"

namespace vtl::desktop {

inline constexpr size_t kPasteboardObjectLimit = 51;  // examined per source
inline constexpr size_t kPastedFileLimit = 50;
inline constexpr uint64_t kPastedFileMaxBytes = 20ull * 1024 * 1024;
inline constexpr uint64_t kPasteMaxBytes = 50ull * 1024 * 1024;
inline constexpr size_t kDropEntryLimit = 50;
inline constexpr size_t kDropPreviewLimit = 4;
inline constexpr uint64_t kPreviewMaxBytes = 5ull * 1024 * 1024;

// A regular file's bytes and its modification time in milliseconds since 1970.
struct PastedBytes {
  std::vector<uint8_t> bytes;
  uint64_t last_modified = 0;
};

// The command read_clipboard_files, after the caller check: an empty array unless the
// calling window is visible and focused; else the clipboard's paths, read on the main
// thread, and when there are any, read_pasted_files on the blocking pool.
tasks::Task<Result<Json>> read_clipboard_files(fw::WebViewPtr webview, fw::AppHandle app);
// The regular files among the clipboard's paths, in order, as PastedFile objects whose
// `base64` is the file's bytes as a byte string (the page receives its base64 text). Reads
// the files: blocking work.
Result<Json> read_pasted_files(const std::vector<std::string>& paths);
// Main thread: sends the clipboard's file paths once, file addresses first, else the list
// of file names, each source examined up to kPasteboardObjectLimit objects; only the lists
// its owner offers are read. A request the platform drops sends nothing.
using PathsSink = std::function<void(std::vector<std::string>)>;
void read_pasteboard_paths(PathsSink send);
// Never follows a symbolic link and never blocks in the open. None: not a regular file.
// `budget` is what this file may still add to its caller's total.
Result<std::optional<PastedBytes>> read_pasted_file(const std::string& path, uint64_t budget);
// For tests: runs between read_pasted_file's status query and its open; none removes it.
void set_before_open_hook_for_testing(std::function<void(const std::string&)> hook);
// DroppedFile objects for the paths of a drop, in its order; never fails.
std::vector<Json> describe_dropped_files(const std::vector<std::string>& paths);

// The path's components without empty and "." ones; ".." is kept as it stands.
std::vector<std::string_view> path_components(std::string_view path);
// The final component; none for "/" or a path ending in "..".
std::optional<std::string_view> final_component(std::string_view path);
// The MIME type of a previewable image by its name's extension.
std::optional<std::string_view> preview_mime_type(std::string_view name);
bool is_valid_utf8(std::string_view text);

}  // namespace vtl::desktop
