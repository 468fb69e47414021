// What the application hands the framework when it is built: identity, the embedded
// asset table, icons, and the command-access table the framework checks every call
// against.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vtl/glob.h"
#include "vtl/result.h"
#include "vtl/semver.h"
#include "vtl/url.h"
#include "vtl/url_pattern.h"

namespace vtl::fw {

// The framework's own asset scheme: vortle://localhost/<path>.
inline constexpr std::string_view kAssetScheme = "vortle";
inline constexpr std::string_view kAssetHost = "localhost";

struct Asset {
  std::vector<uint8_t> data;
  bool brotli = false;  // stored compressed; decompressed when served
};

class EmbeddedAssetTable {
 public:
  EmbeddedAssetTable() = default;
  explicit EmbeddedAssetTable(std::map<std::string, Asset> assets) : assets_(std::move(assets)) {}
  // Key is the absolute asset path, "/index.html".
  const Asset* find(std::string_view path) const;
  // The served bytes (decompressed) or an error text; none when not in the table.
  std::optional<Result<std::vector<uint8_t>>> load(std::string_view path) const;
  const std::map<std::string, Asset>& entries() const { return assets_; }

 private:
  std::map<std::string, Asset> assets_;
};

// MIME type from a path's extension ("text/html" for .html, …).
std::string mime_type_for_path(std::string_view path);

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> pixels;  // RGBA, not premultiplied, rows top to bottom; static data
};

struct AppConfiguration {
  std::string identifier;  // keys the single-instance facility
  // The application's identity to the desktop: its application id and the name of its
  // desktop entry (without ".desktop"), which windows, notifications and the badge name.
  // It stays when `identifier` changes per instance; empty: `identifier` serves.
  std::string application_id;
  std::string product_name;
  std::string version;
  std::string frontend_dist;  // informational
  std::vector<std::string> bundle_icons;
  std::string minimum_system_version;
  // The framework adds no content security policy, freezes no prototypes, and
  // injects no global script object of its own.
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct CallerContext {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<UrlPattern> pattern;  // Remote
  static CallerContext local() { return {}; }
  static CallerContext remote(UrlPattern p) { return {Kind::Remote, std::move(p)}; }
};

struct CommandGrant {
  std::vector<Glob> webview_labels;
  std::vector<Glob> window_labels;
  CallerContext context;
};

struct Permission {
  std::string identifier;           // "allow-set-zoom"
  std::vector<std::string> allow;   // command names
  std::vector<std::string> deny;
};
struct PermissionManifest {
  std::string key;  // "__app-acl__"
  std::vector<Permission> permissions;
};

struct CommandAccessTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
};

// The caller's origin for the access check.
struct CallerOrigin {
  bool local = false;   // a page of the asset scheme at host localhost
  std::optional<Url> url;  // remote: the page's address
  static CallerOrigin of(const Url& page);
};

// Empty on success; otherwise "Command {name} not allowed by ACL".
Status check_access(const CommandAccessTable& table, std::string_view command,
                    std::string_view webview_label, std::string_view window_label,
                    const CallerOrigin& origin);

struct AppContext {
  AppConfiguration config;
  std::shared_ptr<const EmbeddedAssetTable> assets;
  RgbaImage default_window_icon;
  // The same picture at the sizes windows are given, largest first. Empty: they are
  // scaled from default_window_icon at start, which reads all of its pixels.
  std::vector<RgbaImage> window_icon_sizes;
  std::vector<uint8_t> dock_icon_png;
  PackageIdentity package;
  PermissionManifest manifest;
  CommandAccessTable access;
};

}  // namespace vtl::fw
