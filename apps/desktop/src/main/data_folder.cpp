/*
 * Works out which folder holds the application's data and reads the interface settings kept in its
 * ui.json. VTL_HOME names the folder when set and not empty, otherwise it is ".vortle" in the home
 * folder. Settings pass through a streaming JSON reader that keeps only the wanted strings, and a
 * file that cannot be read or parsed gives no settings, not an error. The language choice falls
 * back from the stored setting to the system's list, which is fetched once per process by running
 * a tool, while the environment and the file are read again on each call.
 */
#include "src/main/data_folder.h"

#include <cstdlib>
#include <map>
#include <span>
#include <system_error>
#include <vector>

#include "src/main/programs.h"
#include "vtl/files.h"
#include "vtl/json.h"
#include "vtl/process.h"

namespace vtl::desktop {

namespace fs = std::filesystem;

namespace {

// Unset gives none but set-and-empty gives an empty string, and callers treat the two differently.
// The copy matters because the buffer of getenv may change with a later change to the environment.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// fs::canonical needs the whole path to exist, so none also means "not there yet";
// normalize_home_path relies on that to try the ancestors.
std::optional<fs::path> canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

// A path made absolute without touching the file system: "." dropped, ".." kept,
// repeated separators collapsed, a leading "//" and a trailing "/" kept.
struct LexicalPath {
  std::string root;  // "", "/" or "//"
  std::vector<std::string> components;
  bool trailing_slash = false;

  // Joins the half-open range [from, to), so an empty range gives an empty text.
  std::string join(size_t from, size_t to) const {
    std::string out;
    for (size_t i = from; i < to; ++i) {
      if (i > from) out += '/';
      out += components[i];
    }
    return out;
  }
  std::string text() const {
    std::string out = root + join(0, components.size());
    if (trailing_slash && !components.empty()) out += '/';
    return out;
  }
};

// With the current folder "/work", "a/./b//c/" becomes root "/", components work, a, b, c and a
// trailing slash. ".." stays, because dropping it together with the name before it would be wrong
// where that name is a symbolic link. If the current folder cannot be read, a relative text stays
// relative and the root is empty.
LexicalPath lexical_absolute(std::string text) {
  if (text.empty() || text.front() != '/') {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) text = cwd.string() + "/" + text;
  }
  LexicalPath out;
  // POSIX lets exactly two leading slashes have a meaning of their own, while three or more equal
  // one.
  if (text.starts_with("//") && !text.starts_with("///")) {
    out.root = "//";
  } else if (text.starts_with("/")) {
    out.root = "/";
  }
  size_t i = 0;
  while (i <= text.size()) {
    size_t end = text.find('/', i);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(i, end - i);
    i = end + 1;
    if (!piece.empty() && piece != ".") out.components.push_back(std::move(piece));
  }
  out.trailing_slash = !text.empty() && text.back() == '/';
  return out;
}

// Keeps the string values of the wanted keys of the top-level object's "values" as the
// reader meets them, and nothing else of the document, which is still read whole: any
// fault in it (nesting past json::kMaxDepth too) counts as no file. Later duplicates
// win, as in a parsed tree.
class UiValuesReader : public nlohmann::json_sax<Json> {
 public:
  // Only a view of the wanted keys is kept, so the caller's array must outlive the reader.
  explicit UiValuesReader(std::span<const std::string_view> wanted) : wanted_(wanted) {}

  // The values found; none when the top level or "values" is no object.
  std::optional<std::map<std::string, std::string, std::less<>>> take() {
    // Moves the map out, so it is meant to be called once, after a parse that succeeded.
    if (!root_object_ || !values_object_) return std::nullopt;
    return std::move(found_);
  }

  bool null() override { return scalar(nullptr); }
  bool boolean(bool) override { return scalar(nullptr); }
  bool number_integer(number_integer_t) override { return scalar(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
  bool string(string_t& value) override { return scalar(&value); }
  bool binary(binary_t&) override { return scalar(nullptr); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    // depth_ counts the open containers: 1 is directly inside the top level, 2 directly inside
    // "values". In {"values":{"a":{"vtl.language":"en"}}} the inner key is met at depth 3 and
    // ignored.
    if (depth_ == 1) {
      at_values_ = name == "values";
    } else if (depth_ == 2 && in_values_) {
      current_.reset();
      for (std::string_view w : wanted_) {
        if (name == w) current_ = name;
      }
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // A value other than an object or array opening, at the current place.
  bool scalar(const std::string* text) {
    if (depth_ == 0) return true;  // a top level that is no object
    if (depth_ == 1 && at_values_) begin_values(false);
    if (depth_ == 2 && in_values_ && current_) {
      if (text) {
        found_.insert_or_assign(*current_, *text);
      } else {
        // A later duplicate that is no string removes the earlier one: "en" followed by null under
        // the same key leaves nothing.
        found_.erase(*current_);
      }
    }
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0) root_object_ = object;
    if (depth_ == 1 && at_values_) begin_values(object);
    // An object or array under a wanted key also counts as a later value that is no string.
    if (depth_ == 2 && in_values_ && current_) found_.erase(*current_);
    // Past the JSON reader's nesting limit the file counts as unreadable, as elsewhere.
    return ++depth_ <= json::kMaxDepth;
  }
  bool close() {
    --depth_;
    // Back at depth 1 the object under "values" has ended, so keys of a sibling object must not be
    // taken for its own.
    if (depth_ == 1) in_values_ = false;
    return true;
  }
  void begin_values(bool object) {
    // A second "values" replaces the first as a whole, so its strings are dropped even when the
    // new one is no object; take() then answers none.
    found_.clear();
    values_object_ = object;
    in_values_ = object;
  }

  std::span<const std::string_view> wanted_;
  size_t depth_ = 0;
  bool root_object_ = false;
  bool values_object_ = false;
  bool at_values_ = false;              // the top-level key just read is "values"
  bool in_values_ = false;              // inside the object under it
  std::optional<std::string> current_;  // a wanted key inside "values", just read
  std::map<std::string, std::string, std::less<>> found_;
};

std::optional<std::map<std::string, std::string, std::less<>>> read_ui_values(
    std::span<const std::string_view> wanted) {
  auto folder = data_folder();
  if (!folder) return std::nullopt;
  auto text = read_utf8_file(*folder / "ui.json");
  if (!text) return std::nullopt;
  UiValuesReader reader(wanted);
  if (!json::sax_parse(*text, &reader)) return std::nullopt;
  return reader.take();
}

// A tool that cannot be run counts as "not Chinese".
bool compute_system_prefers_chinese() {
  auto output = process::run(system_program("defaults"), {"read", "-g", "AppleLanguages"});
  if (!output.ok()) return false;
  return language_list_prefers_chinese(process::lossy_utf8(output->out));
}

}  // namespace

std::optional<fs::path> home_dir() {
  auto value = env("HOME");
  // USERPROFILE is asked only when HOME is unset; an empty HOME ends in none.
  if (!value) value = env("USERPROFILE");
  if (!value || value->empty()) return std::nullopt;
  return fs::path(*value);
}

std::optional<fs::path> default_data_folder() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".vortle";
}

std::optional<fs::path> data_folder() {
  auto custom = env("VTL_HOME");
  if (custom && !custom->empty()) return fs::path(*custom);
  return default_data_folder();
}

// Gives one spelling for a folder that may not exist yet, so that two paths can be compared as
// text.
std::string normalize_home_path(const fs::path& path) {
  std::string result;
  if (auto resolved = canonical_path(path)) {
    result = resolved->string();
  } else {
    LexicalPath absolute = lexical_absolute(path.string());
    result = absolute.text();
    // The nearest ancestor that exists settles the links above the missing rest.
    for (size_t keep = absolute.components.size(); keep-- > 0;) {
      std::string ancestor = absolute.root + absolute.join(0, keep);
      if (ancestor.empty()) break;
      if (auto resolved = canonical_path(ancestor)) {
        std::string rest = absolute.join(keep, absolute.components.size());
        if (absolute.trailing_slash) rest += '/';
        result = (*resolved / rest).string();
        break;
      }
    }
  }
  // Trailing separators are cut last, so "/data/x/" and "/data/x" end up equal; the root alone
  // becomes the empty text.
  result = process::lossy_utf8(result);
  while (!result.empty() && (result.back() == '/' || result.back() == '\\')) result.pop_back();
  return result;
}

std::optional<std::string> custom_engine_home() {
  auto value = env("VTL_HOME");
  if (!value || value->empty()) return std::nullopt;
  std::string custom = normalize_home_path(*value);
  if (auto fallback = default_data_folder()) {
    // Both sides are normalized, so a VTL_HOME that reaches the default folder through a link or
    // with a trailing slash is not reported as custom.
    if (normalize_home_path(*fallback) == custom) return std::nullopt;
  }
  return custom;
}

// Only the first entry that is not empty decides. The text ("zh-Hans-CN", "en-US") gives the piece
// "zh-Hans-CN", which loses its quotes and begins with zh, so the answer is true; with the two
// swapped it is false. Without a parenthesis the scan starts at the beginning of the text.
bool language_list_prefers_chinese(std::string_view text) {
  if (size_t open = text.find('('); open != std::string_view::npos) text.remove_prefix(open + 1);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(",)", start);
    if (end == std::string_view::npos) end = text.size();
    std::string piece = process::trim(text.substr(start, end - start));
    size_t first = piece.find_first_not_of('"');
    if (first != std::string::npos) {
      size_t last = piece.find_last_not_of('"');
      std::string_view entry(piece.data() + first, last - first + 1);
      return entry.starts_with("zh");
    }
    start = end + 1;
  }
  return false;
}

// A change to the system's language list is not seen until the next start.
bool system_prefers_chinese() {
  // SYSTEM_PREFERS_CHINESE: filled once; concurrent first readers wait for it.
  static const bool SYSTEM_PREFERS_CHINESE = compute_system_prefers_chinese();
  return SYSTEM_PREFERS_CHINESE;
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
  auto bytes = files::read_regular_file(path);
  if (!bytes.ok() || !process::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(bytes).value();
}

std::optional<std::string> read_ui_setting(std::string_view key) {
  const std::string_view wanted[] = {key};
  auto values = read_ui_values(wanted);
  if (!values) return std::nullopt;
  auto found = values->find(key);
  if (found == values->end()) return std::nullopt;
  return std::move(found->second);
}

// One read serves all three settings, so they come from the same state of the file.
UiSettings read_ui_settings() {
  static constexpr std::string_view kKeys[] = {"vtl.language", "vtl.appIcon", "vtl.appearance"};
  UiSettings out;
  auto values = read_ui_values(kKeys);
  if (!values) return out;
  // Moves the string out of the map, so each key can be taken only once.
  auto take = [&](std::string_view key) -> std::optional<std::string> {
    auto found = values->find(key);
    if (found == values->end()) return std::nullopt;
    return std::move(found->second);
  };
  out.language = take("vtl.language");
  out.app_icon = take("vtl.appIcon");
  out.appearance = take("vtl.appearance");
  return out;
}

bool ui_language(const UiSettings& settings) {
  if (settings.language == "en") return false;
  if (settings.language == "zh-CN") return true;
  // Reached with no stored language and with any text other than the two exact ones above, such as
  // "zh".
  return system_prefers_chinese();
}

bool ui_language() {
  return ui_language(UiSettings{read_ui_setting("vtl.language"), std::nullopt, std::nullopt});
}

}  // namespace vtl::desktop
