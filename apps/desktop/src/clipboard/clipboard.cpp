/*
 * Turns the file paths of a paste or a drop into JSON for the page, reading file bytes within
 * limits of count and size. A paste starts in read_clipboard_files, which checks the window and
 * fetches the paths on the main thread, then hands them to read_pasted_files on the blocking pool.
 * There the first read error ends the whole paste, while paths that are no regular file are passed
 * over. A drop goes through describe_dropped_files, which lets no error out and uses the same
 * read_pasted_file for image previews. Both paths drop duplicates by path_key, so "/a//b" and
 * "/a/b" count once.
 */
#include "src/clipboard/clipboard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "src/main/on_main_thread.h"
#include "vtl/encoding.h"
#include "vtl/files.h"
#include "vtl/native/clipboard.h"
#include "vtl/process.h"
#include "vtl/tasks.h"

namespace vtl::desktop {

namespace {

// These texts spell out limits that clipboard.h defines as constants, so a changed limit needs its
// text changed here too.
constexpr const char* kTooManyFiles = "Paste at most 50 files at a time.";
constexpr const char* kFileTooLarge = "A pasted file cannot exceed 20 MB.";
constexpr const char* kPasteTooLarge = "Pasted files cannot exceed 50 MB in total.";
constexpr const char* kFileChanged = "A copied file changed while reading. Copy it again.";

Error io_error(int error) { return Error{process::system_text(error)}; }

// One hook for the whole process, held without a lock: set it while no read_pasted_file is
// running.
std::function<void(const std::string&)>& before_open_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// Times before 1970 become 0, since the result is unsigned. Fractions are cut, not rounded: 1 s
// and 500,900,000 ns give 1500.
uint64_t millis_since_1970(const struct timespec& time) {
  if (time.tv_sec < 0) return 0;
  return static_cast<uint64_t>(time.tv_sec) * 1000 + static_cast<uint64_t>(time.tv_nsec) / 1000000;
}

// Paths that differ only in repeated separators, "." components or a trailing
// separator share this key.
std::string path_key(std::string_view path) {
  // Works on the text alone, without asking the file system: "/a//./b/" gives "/a/b", while
  // "/a/../b" keeps its ".." and stays distinct from "/b".
  std::string key;
  for (std::string_view component : path_components(path)) {
    key += '/';
    key += component;
  }
  return key;
}

bool is_absolute_text(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

// The usable paths among the first objects of one clipboard list.
std::vector<std::string> keep_paths(const std::optional<native::ClipboardPaths>& list) {
  std::vector<std::string> kept;
  if (!list) return kept;
  size_t examined = 0;
  for (const std::optional<std::string>& path : *list) {
    // Unusable entries count as examined too. The limit of 51 is one above kPastedFileLimit, so a
    // paste of 51 files still reaches the "too many" error instead of being cut to 50 silently.
    if (examined++ == kPasteboardObjectLimit) break;
    if (path && is_absolute_text(*path) && is_valid_utf8(*path)) kept.push_back(*path);
  }
  return kept;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // C0 and C1 could only begin overlong forms, and F5 upwards would pass U+10FFFF, so neither
    // range is accepted as a lead byte.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so a sequence cut off by the end of the text
    // fails here before it is indexed.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0x03 << 6 | 0x29 =
      // 0xE9.
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) ||
        (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// The returned views point into the caller's text, which must outlive them.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  size_t start = 0;
  // The last round has end == size, which sets start to size + 1 and ends the loop; a trailing
  // separator costs one more round with an empty component.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") components.push_back(component);
    start = end + 1;
  }
  return components;
}

std::optional<std::string_view> final_component(std::string_view path) {
  std::vector<std::string_view> components = path_components(path);
  if (components.empty() || components.back() == "..") return std::nullopt;
  return components.back();
}

std::optional<std::string_view> preview_mime_type(std::string_view name) {
  size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".png" has no type while "a.b.PNG" is
  // a PNG. Only the name decides; the content is not looked at.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension == "jpeg" || extension == "jpg") return "image/jpeg";
  if (extension == "png") return "image/png";
  if (extension == "gif") return "image/gif";
  if (extension == "webp") return "image/webp";
  return std::nullopt;
}

void set_before_open_hook_for_testing(std::function<void(const std::string&)> hook) {
  before_open_hook() = std::move(hook);
}

Result<std::optional<PastedBytes>> read_pasted_file(const std::string& path, uint64_t budget) {
  struct stat before {};
  // lstat describes a link itself, so a symbolic link counts as not regular and gives none rather
  // than its target's bytes.
  if (::lstat(path.c_str(), &before) != 0) return io_error(errno);
  if (!S_ISREG(before.st_mode)) return std::optional<PastedBytes>();
  if (const auto& hook = before_open_hook()) hook(path);
  // Non-blocking, so that a FIFO or device put in its place since the status query
  // cannot hold the open; what it is shows in fstat below.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // A socket cannot be opened (ENXIO): not a regular file either.
    if (errno == ENXIO) return std::optional<PastedBytes>();
    return io_error(errno);
  }
  files::Descriptor closer(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return io_error(errno);
  if (!S_ISREG(opened.st_mode)) return std::optional<PastedBytes>();
  int flags = ::fcntl(fd, F_GETFL);
  // Non-blocking mode was wanted for the open alone; it is cleared once the descriptor is known to
  // be a regular file.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return io_error(errno);
  // Device and inode together identify a file, so another file moved to this path between lstat
  // and open is refused instead of being read in its place.
  if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) {
    return make_error(kFileChanged);
  }
  // An early answer from the recorded size. The file may still grow, so the bytes actually read
  // are checked again below.
  if (static_cast<uint64_t>(opened.st_size) > kPastedFileMaxBytes) return make_error(kFileTooLarge);

  // One byte past what the file may hold tells an oversize file without reading it whole.
  const uint64_t limit = std::min(budget, kPastedFileMaxBytes) + 1;
  PastedBytes out;
  // Capped by limit, so a file far beyond the remaining budget does not reserve its full size.
  out.bytes.reserve(std::min<uint64_t>(static_cast<uint64_t>(opened.st_size), limit));
  uint8_t chunk[64 * 1024];
  while (out.bytes.size() < limit) {
    size_t want = std::min<uint64_t>(sizeof chunk, limit - out.bytes.size());
    ssize_t got = ::read(fd, chunk, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    if (got == 0) break;
    out.bytes.insert(out.bytes.end(), chunk, chunk + got);
  }
  // The file's own limit is tested first. With 50 MB of budget, reading stops at 20 MB + 1 byte
  // and this error applies; with 10 MB left it stops at 10 MB + 1 byte and the next one does. A
  // budget of 0 still admits an empty file.
  if (out.bytes.size() > kPastedFileMaxBytes) return make_error(kFileTooLarge);
  if (out.bytes.size() > budget) return make_error(kPasteTooLarge);
  out.last_modified = millis_since_1970(opened.st_mtim);
  return std::optional<PastedBytes>(std::move(out));
}

void read_pasteboard_paths(PathsSink send) {
  native::read_clipboard_offers([send = std::move(send)](native::ClipboardOffers offers) {
    // Holds its own copy of offers, because the file address callback below keeps this lambda
    // beyond the current call.
    auto read_names = [offers](const PathsSink& send) {
      if (!offers.file_names) {
        send({});
        return;
      }
      native::read_clipboard_file_list(
          native::ClipboardFileList::FileNames,
          [send](std::optional<native::ClipboardPaths> names) { send(keep_paths(names)); });
    };
    if (!offers.file_urls) {
      read_names(send);
      return;
    }
    native::read_clipboard_file_list(
        native::ClipboardFileList::FileUrls,
        [send, read_names](std::optional<native::ClipboardPaths> urls) {
          std::vector<std::string> kept = keep_paths(urls);
          // The fallback depends on usable paths, not on the list being present: addresses that
          // keep_paths all rejects also lead to the file names.
          if (!kept.empty()) {
            send(std::move(kept));
            return;
          }
          read_names(send);
        });
  });
}

Result<Json> read_pasted_files(const std::vector<std::string>& paths) {
  Json out = Json::array();
  std::set<std::string> seen;
  uint64_t total = 0;
  // Answered once all are read, so a paste that fails keeps nothing.
  std::vector<std::pair<std::string, PastedBytes>> files;
  for (const std::string& path : paths) {
    if (!is_absolute_text(path)) continue;
    if (!seen.insert(path_key(path)).second) continue;
    std::optional<std::string_view> name = final_component(path);
    if (!name || !is_valid_utf8(*name)) continue;
    // Tested before reading, so a file over the count costs no read. Skipped paths do not count,
    // because only files already read are in the list.
    if (files.size() >= kPastedFileLimit) return make_error(kTooManyFiles);
    // After two files of 20 MB each, the third may add 10 MB.
    uint64_t remaining = total >= kPasteMaxBytes ? 0 : kPasteMaxBytes - total;
    Result<std::optional<PastedBytes>> file = read_pasted_file(path, remaining);
    if (!file.ok()) return std::move(file).take_error();
    // Folders, links and other non-regular files are left out without an error.
    if (!file.value()) continue;
    uint64_t size = (*file)->bytes.size();
    total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
    files.emplace_back(std::string(*name), std::move(**file));
  }
  // The bytes go as a byte string, which reaches the page as its base64 text.
  for (auto& [name, pasted] : files) {
    out.push_back(Json{{"base64", Json::binary(std::move(pasted.bytes))},
                       {"lastModified", pasted.last_modified},
                       {"name", std::move(name)}});
  }
  return out;
}

// The handles are taken by value so that the coroutine's frame owns them across each co_await;
// references could outlive what they name.
tasks::Task<Result<Json>> read_clipboard_files(fw::WebViewPtr webview, fw::AppHandle app) {
  fw::WindowPtr window = webview->window();
  if (!window) co_return Json::array();
  // Both questions in one visit of the main thread, where they are answered inline.
  auto asked = on_main_thread(app, [window] {
    // A failed query counts as "no", so the clipboard is read only after both questions were
    // answered with yes.
    Result<bool> visible = window->is_visible();
    if (!visible.ok() || !*visible) return false;
    Result<bool> focused = window->is_focused();
    return focused.ok() && *focused;
  });
  std::optional<bool> shown = co_await asked;
  if (!shown.value_or(false)) co_return Json::array();
  // An answer goes on on the main thread, so the clipboard is asked from here; an empty
  // one is answered from here too, without waking the blocking pool.
  auto listed = tasks::Runtime::global().completed_where_answered<std::vector<std::string>>(
      [](tasks::Completion<std::vector<std::string>> done) { read_pasteboard_paths(done); });
  std::optional<std::vector<std::string>> paths = co_await listed;
  if (!paths || paths->empty()) co_return Json::array();
  auto reading = tasks::Runtime::global().blocking(
      [paths = std::move(*paths)] { return read_pasted_files(paths); });
  // Two layers of result: the outer one tells whether the blocking job completed, the inner one is
  // what read_pasted_files returned.
  Result<Result<Json>> done = co_await reading;
  if (!done.ok()) co_return std::move(done).take_error();
  co_return std::move(done).value();
}

std::vector<Json> describe_dropped_files(const std::vector<std::string>& paths) {
  std::vector<Json> out;
  std::set<std::string> seen;
  size_t previews = 0;
  for (const std::string& path : paths) {
    // Counts entries made, so skipped and duplicate paths do not use up the limit.
    if (out.size() >= kDropEntryLimit) break;
    if (!is_absolute_text(path)) continue;
    if (!seen.insert(path_key(path)).second) continue;
    if (!is_valid_utf8(path)) continue;
    std::optional<std::string_view> last = final_component(path);
    // "/" and paths ending in ".." have no final component; the whole path then serves as the
    // name.
    std::string name = last && !last->empty() ? std::string(*last) : path;

    bool dir = false;
    uint64_t size = 0;
    bool try_preview = false;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      // A path whose status is refused is described as a folder; any other failure, such as a
      // missing file, leaves dir false. Both keep size 0.
      dir = errno == EACCES || errno == EPERM;
    } else if (S_ISDIR(info.st_mode)) {
      dir = true;
    } else {
      size = static_cast<uint64_t>(info.st_size);
      // Unlike the lstat in read_pasted_file, stat follows links: a link to an image gets its
      // target's size here, but the read then yields none and the entry has no preview.
      try_preview = previews < kDropPreviewLimit && size >= 1 && size <= kPreviewMaxBytes;
    }
    Json entry{{"dir", dir}, {"name", name}, {"path", path}, {"size", size}};
    if (try_preview && last) {
      if (std::optional<std::string_view> mime = preview_mime_type(*last)) {
        Result<std::optional<PastedBytes>> file = read_pasted_file(path, kPreviewMaxBytes);
        // A failed read costs only the preview; the entry itself stays. Just the previews made are
        // counted, so a failure leaves its place to a later image.
        if (file.ok() && file.value()) {
          entry["preview"] =
              "data:" + std::string(*mime) + ";base64," + encode_base64((*file)->bytes);
          ++previews;
        }
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace vtl::desktop
