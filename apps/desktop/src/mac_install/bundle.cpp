/*
 * Works out from the executable's path whether the process runs inside an application bundle, and
 * answers what depends on it: where the packaged tool lies, what the bundle identifier is, and
 * whether the application should be moved first. Both lookups go through macos_folder, which
 * yields nothing unless the resolved folder layout fits. Failures end as an empty optional or
 * false, not as an error. Path comparison and the move check share one splitting of paths into
 * components.
 */
#include "src/mac_install/bundle.h"

#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "src/main/data_folder.h"
#include "vtl/process.h"

namespace vtl::desktop {

namespace fs = std::filesystem;

namespace {

// fs::canonical needs the path to exist, so a missing file gives nullopt as well. The error_code
// overload keeps it from throwing.
std::optional<fs::path> canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

// The canonical folder of the executable when it ends with "Contents/MacOS".
std::optional<fs::path> macos_folder(const std::optional<fs::path>& executable) {
  if (!executable) return std::nullopt;
  // Links are resolved before the folder names are checked, so an executable started through a
  // symbolic link elsewhere still leads to its real bundle.
  auto resolved = canonical_path(*executable);
  if (!resolved || !resolved->has_parent_path()) return std::nullopt;
  fs::path folder = resolved->parent_path();
  if (folder.filename() != "MacOS" || folder.parent_path().filename() != "Contents") {
    return std::nullopt;
  }
  return folder;
}

// Path components as the comparison counts them.
std::vector<std::string> components(const std::string& text) {
  // "/a//./b/" gives "/", "a", "b", while "./a" keeps its leading dot as ".", "a". A ".." stays as
  // an ordinary component and is not resolved.
  std::vector<std::string> out;
  if (text.starts_with("/")) out.push_back("/");
  size_t i = 0;
  bool leading = !text.starts_with("/");
  while (i <= text.size()) {
    size_t end = text.find('/', i);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(i, end - i);
    i = end + 1;
    if (piece.empty()) continue;
    if (piece == "." && !(leading && out.empty())) continue;
    out.push_back(std::move(piece));
  }
  return out;
}

}  // namespace

std::optional<fs::path> locate_packaged_cli_for(const std::optional<fs::path>& executable) {
  auto folder = macos_folder(executable);
  if (!folder) return std::nullopt;
  fs::path tool = *folder / "vtl";
  std::error_code ec;
  if (!fs::is_regular_file(tool, ec)) return std::nullopt;
  return tool;
}

std::optional<fs::path> locate_packaged_cli() {
  return locate_packaged_cli_for(process::current_executable());
}

// This is a text search, not an XML parse: the first matching key counts, only whitespace may
// stand between it and its string element, and the value is returned without decoding entities.
std::optional<std::string> plist_bundle_identifier(std::string_view plist) {
  constexpr std::string_view kKey = "<key>CFBundleIdentifier</key>";
  constexpr std::string_view kOpen = "<string>";
  constexpr std::string_view kClose = "</string>";
  size_t at = plist.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  at = plist.find_first_not_of(" \t\r\n", at + kKey.size());
  if (at == std::string_view::npos || plist.substr(at, kOpen.size()) != kOpen) {
    return std::nullopt;
  }
  at += kOpen.size();
  size_t end = plist.find(kClose, at);
  if (end == std::string_view::npos || end == at) return std::nullopt;
  return std::string(plist.substr(at, end - at));
}

std::optional<std::string> detect_bundle_identifier_for(const std::optional<fs::path>& executable) {
  auto folder = macos_folder(executable);
  if (!folder) return std::nullopt;
  fs::path contents = folder->parent_path();
  fs::path bundle = contents.parent_path();
  std::error_code ec;
  if (!fs::is_directory(contents, ec) || !fs::is_directory(bundle, ec)) return std::nullopt;
  if (bundle.extension() != ".app") return std::nullopt;
  // Here the bundle object is the bundle's own property list.
  auto plist = read_utf8_file(contents / "Info.plist");
  if (!plist) return std::nullopt;
  return plist_bundle_identifier(*plist);
}

// The static is initialised on the first call, safely across threads. An empty result is kept too,
// and the returned reference stays valid while the process runs normally.
const std::optional<std::string>& get_bundle_identifier() {
  static const std::optional<std::string> BUNDLE_IDENTIFIER =
      detect_bundle_identifier_for(process::current_executable());
  return BUNDLE_IDENTIFIER;
}

bool paths_equal(const fs::path& a, const fs::path& b) {
  return a.native() == b.native() || components(a.native()) == components(b.native());
}

bool is_same_path(const fs::path& a, const fs::path& b) {
  auto ca = canonical_path(a);
  auto cb = canonical_path(b);
  // Canonical forms are compared only when both paths resolve. Mixing one resolved path with one
  // as written could make equal places look different, as with "/tmp/x" and "/private/tmp/x".
  if (ca && cb) return paths_equal(*ca, *cb);
  return paths_equal(a, b);
}

bool needs_app_move(const fs::path& tool) {
  auto parts = components(tool.native());
  for (const auto& part : parts) {
    if (part == "AppTranslocation") return true;
  }
  // tool -> MacOS -> Contents -> the ".app" folder -> the folder that holds it.
  if (parts.size() < 5) return false;
  // For "/Volumes/X/X.app/Contents/MacOS/vtl" the seven components lose their last four, leaving
  // "/", "Volumes", "X". The size check above keeps end() - 4 within the vector.
  std::vector<std::string> holder(parts.begin(), parts.end() - 4);
  if (holder.size() < 2 || holder[0] != "/" || holder[1] != "Volumes") return false;
  std::string folder;
  for (size_t i = 0; i < holder.size(); ++i) {
    // The first component is already "/", so a separator is added only from the third on, giving
    // "/Volumes/X" and not "//Volumes/X".
    if (i > 1) folder += '/';
    folder += holder[i];
  }
  struct stat status {};
  // lstat looks at the link itself; stat would follow it and S_ISLNK could never hold. The link to
  // Applications that disk images commonly carry is what marks the volume as one.
  if (::lstat((folder + "/Applications").c_str(), &status) != 0) return false;
  return S_ISLNK(status.st_mode);
}

}  // namespace vtl::desktop
