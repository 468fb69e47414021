#include "src/main/data_folder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "src/main/programs.h"
#include "vtl/json.h"
#include "vtl/process.h"

namespace vtl::desktop {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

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

LexicalPath lexical_absolute(std::string text) {
  if (text.empty() || text.front() != '/') {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) text = cwd.string() + "/" + text;
  }
  LexicalPath out;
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

// The object "values" of "ui.json"; none for every way the file can fail.
std::optional<Json> read_ui_values() {
  auto folder = data_folder();
  if (!folder) return std::nullopt;
  auto text = read_utf8_file(*folder / "ui.json");
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  auto values = doc->find("values");
  if (values == doc->end() || !values->is_object()) return std::nullopt;
  return *values;
}

bool compute_system_prefers_chinese() {
  auto output = process::run(system_program("defaults"), {"read", "-g", "AppleLanguages"});
  if (!output.ok()) return false;
  return language_list_prefers_chinese(process::lossy_utf8(output->out));
}

}  // namespace

std::optional<fs::path> home_dir() {
  auto value = env("HOME");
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
  result = process::lossy_utf8(result);
  while (!result.empty() && (result.back() == '/' || result.back() == '\\')) result.pop_back();
  return result;
}

std::optional<std::string> custom_engine_home() {
  auto value = env("VTL_HOME");
  if (!value || value->empty()) return std::nullopt;
  std::string custom = normalize_home_path(*value);
  if (auto fallback = default_data_folder()) {
    if (normalize_home_path(*fallback) == custom) return std::nullopt;
  }
  return custom;
}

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

bool system_prefers_chinese() {
  // SYSTEM_PREFERS_CHINESE: filled once; concurrent first readers wait for it.
  static const bool SYSTEM_PREFERS_CHINESE = compute_system_prefers_chinese();
  return SYSTEM_PREFERS_CHINESE;
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad() || !process::is_valid_utf8(buffer.str())) return std::nullopt;
  return buffer.str();
}

std::optional<std::string> read_ui_setting(std::string_view key) {
  auto values = read_ui_values();
  if (!values) return std::nullopt;
  auto found = values->find(key);
  if (found == values->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool ui_language() {
  auto language = read_ui_setting("vtl.language");
  if (language == "en") return false;
  if (language == "zh-CN") return true;
  return system_prefers_chinese();
}

}  // namespace vtl::desktop
