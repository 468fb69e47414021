/*
 * Shows the system's folder dialog by running an AppleScript through osascript and turns its
 * output into JSON for the page. pick_folder and pick_folders resolve the starting folder at once,
 * then run the dialog on the blocking pool, because it waits for the user. choose_folders runs the
 * script, tells a cancel from an error and splits the output into paths. The only shared state is
 * the program override for tests, guarded by a mutex.
 */
#include "src/main/folders.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "src/main/data_folder.h"
#include "src/main/programs.h"
#include "vtl/process.h"
#include "vtl/tasks.h"

namespace vtl::desktop {

namespace fs = std::filesystem;

const std::string_view kSingleFolderProgram =
    "on run argv\n"
    "if (count of argv) > 0 then\n"
    "set chosen to choose folder default location (POSIX file (item 1 of argv))\n"
    "else\n"
    "set chosen to choose folder\n"
    "end if\n"
    "return POSIX path of chosen\n"
    "end run";

// Ends each path with a NUL, the one character a path cannot contain; a newline could be part of a
// folder's name.
const std::string_view kMultipleFolderProgram =
    "on run argv\n"
    "if (count of argv) > 0 then\n"
    "set chosen to choose folder default location (POSIX file (item 1 of argv)) with multiple "
    "selections allowed\n"
    "else\n"
    "set chosen to choose folder with multiple selections allowed\n"
    "end if\n"
    "set out to \"\"\n"
    "repeat with each in chosen\n"
    "set out to out & (POSIX path of each) & (character id 0)\n"
    "end repeat\n"
    "return out\n"
    "end run";

namespace {

bool is_unicode_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point starting at `i` and its length; a stray byte counts as itself.
std::pair<uint32_t, size_t> decode_at(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  // The lead byte gives the sequence length; a lone continuation byte has length 1.
  size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (i + length > text.size()) return {c, 1};
  if (length == 1) return {c, 1};
  // Keeps the payload bits of the lead byte. For E3 80 80 the mask is 0x0F, leaving 3, and two
  // steps of six bits give 0x3000, the ideographic space.
  uint32_t code = c & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return {c, 1};
    code = (code << 6) | (next & 0x3F);
  }
  return {code, length};
}

// Returns a view into the argument, so the caller's string must outlive the result.
std::string_view trim_unicode(std::string_view text) {
  while (!text.empty()) {
    auto [code, length] = decode_at(text, 0);
    if (!is_unicode_space(code)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Step back to the start of the last code point.
    size_t start = text.size() - 1;
    // Goes back over at most three continuation bytes, as a UTF-8 code point has four bytes at
    // most.
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto [code, length] = decode_at(text, start);
    // The decoded code point must end exactly at the end of the text. For E3 80 80 80 it covers
    // three of four bytes, so the last byte is judged alone and, not being a space, stays.
    if (start + length != text.size()) {
      start = text.size() - 1;
      code = static_cast<unsigned char>(text[start]);
    }
    if (!is_unicode_space(code)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string lower(std::string text) {
  // The cast matters: std::tolower is undefined for negative values, which non-ASCII bytes have
  // where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// stat follows symbolic links, so a link to a folder counts as one.
bool is_folder(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Flattens two layers of result: the outer failure comes from the pool, the inner one from the
// job. The job is held by value, so it lives as long as the suspended task.
tasks::Task<Result<Json>> on_blocking_pool(std::function<Result<Json>()> job) {
  auto running = tasks::Runtime::global().blocking(std::move(job));
  Result<Result<Json>> done = co_await running;
  if (!done.ok()) co_return std::move(done).take_error();
  co_return std::move(done).value();
}

struct ChooserOverride {
  std::mutex mutex;
  std::optional<std::string> program;
};

ChooserOverride& chooser_override() {
  static ChooserOverride chooser;
  return chooser;
}

// Returns a copy made under the lock, so a concurrent override cannot change the string in use.
std::string chooser_program() {
  {
    std::lock_guard lock(chooser_override().mutex);
    if (chooser_override().program) return *chooser_override().program;
  }
  return system_program("osascript");
}

}  // namespace

std::optional<fs::path> expand_initial_folder_with(const std::optional<std::string>& initial,
                                                   const std::optional<fs::path>& home) {
  if (!initial) return std::nullopt;
  std::string_view text = trim_unicode(*initial);
  if (text.empty()) return std::nullopt;
  fs::path path;
  if (text == "~") {
    if (!home) return std::nullopt;
    path = *home / "";
  } else if (text.size() > 1 && text[0] == '~' && (text[1] == '/' || text[1] == '\\')) {
    if (!home) return std::nullopt;
    // Leading separators must go, since appending an absolute path with "/" would discard the home
    // folder. "~//docs" becomes "docs" under home.
    std::string_view rest = text.substr(1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    path = *home / std::string(rest);
  } else {
    path = std::string(text);
  }
  // With no result the dialog is run without a default location, where a missing folder would make
  // the script fail.
  if (!is_folder(path)) return std::nullopt;
  return path;
}

std::optional<fs::path> expand_initial_folder(const std::optional<std::string>& initial) {
  return expand_initial_folder_with(initial, home_dir());
}

// "/a/", NUL, "/", NUL gives "/a" and "/": the one-character root skips the stripping, and the
// empty piece after the last NUL is dropped.
std::vector<std::string> split_chosen_paths(std::string_view output) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\0', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view piece = output.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    if (piece.size() > 1) {
      while (!piece.empty() && piece.back() == '/') piece.remove_suffix(1);
    }
    paths.emplace_back(piece);
  }
  return paths;
}

Result<std::vector<std::string>> choose_folders(const std::string& osascript,
                                                const std::optional<fs::path>& initial,
                                                bool multiple) {
  // "--" ends osascript's own options, so the folder after it reaches the script as argv.
  std::vector<std::string> args{
      "-e", std::string(multiple ? kMultipleFolderProgram : kSingleFolderProgram), "--"};
  if (initial) args.push_back(initial->native());
  Result<process::Output> done = process::run(osascript, args);
  if (!done.ok()) return std::move(done).take_error();
  if (done->exit_code == 0) {
    std::string out = process::lossy_utf8(done->out);
    // osascript adds a newline after the result. Left in place after the final NUL, it would be
    // split off as a path of its own. Just one line ending is removed.
    if (out.ends_with("\r\n")) {
      out.resize(out.size() - 2);
    } else if (out.ends_with('\n')) {
      out.pop_back();
    }
    return split_chosen_paths(out);
  }
  std::string error = process::lossy_utf8(done->err);
  // AppleScript reports a cancelled dialog as error -128. That is a choice and not a failure, so
  // the answer is a successful empty list.
  if (error.find("-128") != std::string::npos || lower(error).find("cancel") != std::string::npos) {
    return std::vector<std::string>{};
  }
  return make_error(std::string(trim_unicode(error)));
}

Result<Json> run_pick_folder_task(const std::string& osascript,
                                  const std::optional<fs::path>& initial) {
  Result<std::vector<std::string>> chosen = choose_folders(osascript, initial, false);
  if (!chosen.ok()) return std::move(chosen).take_error();
  // Cancelled: null goes to the page, and back() below is never called on an empty list.
  if (chosen->empty()) return Json(nullptr);
  return Json(chosen->back());
}

// A cancel gives an empty array here, not the null of run_pick_folder_task.
Result<Json> run_pick_folders_task(const std::string& osascript,
                                   const std::optional<fs::path>& initial) {
  Result<std::vector<std::string>> chosen = choose_folders(osascript, initial, true);
  if (!chosen.ok()) return std::move(chosen).take_error();
  return Json(*chosen);
}

// Affects choosers whose job looks up the program after this call.
void set_chooser_program_for_testing(std::optional<std::string> program) {
  std::lock_guard lock(chooser_override().mutex);
  chooser_override().program = std::move(program);
}

tasks::Task<Result<Json>> pick_folder(const std::optional<std::string>& initial) {
  // The folder is worked out before the task is returned, so the job owns its copy and `initial`
  // need not outlive this call.
  return on_blocking_pool([folder = expand_initial_folder(initial)] {
    return run_pick_folder_task(chooser_program(), folder);
  });
}

tasks::Task<Result<Json>> pick_folders(const std::optional<std::string>& initial) {
  return on_blocking_pool([folder = expand_initial_folder(initial)] {
    return run_pick_folders_task(chooser_program(), folder);
  });
}

}  // namespace vtl::desktop
