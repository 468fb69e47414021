/*
 * Builds throwaway bundle folders in a temporary directory and checks what the bundle lookups make
 * of them: the vtl tool beside an executable, the identifier from the property list, path
 * equality, and whether the app has to be moved first. Most tests pass the executable path from
 * make_bundle to the tool lookup and the identifier lookup, whose answers are checked apart
 * because either can exist without the other. The executables are empty files, so nothing is run.
 */
#include "src/mac_install/bundle.h"

#include <gtest/gtest.h>

#include "tests/core_test_support.h"

namespace vtl::desktop {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

constexpr const char* kPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleName</key>
  <string>Vortle</string>
  <key>CFBundleIdentifier</key>
  <string>test.vortle.desktop</string>
</dict>
</plist>
)";

// A bundle folder with the executable and, when asked, the tool and property list.
fs::path make_bundle(const fs::path& bundle, bool with_tool, bool with_plist = true) {
  fs::path macos = bundle / "Contents" / "MacOS";
  write_file(macos / "vortle-desktop", "");
  if (with_tool) write_file(macos / "vtl", "");
  if (with_plist) write_file(bundle / "Contents" / "Info.plist", kPlist);
  return macos / "vortle-desktop";
}

TEST(Bundle, AppBundleWithTool) {
  TempDir dir;
  fs::path exe = make_bundle(dir / "Vortle.app", true);
  EXPECT_EQ(locate_packaged_cli_for(exe), dir / "Vortle.app/Contents/MacOS/vtl");
  EXPECT_EQ(detect_bundle_identifier_for(exe), "test.vortle.desktop");
}

TEST(Bundle, AppBundleWithoutToolStillHasItsIdentifier) {
  TempDir dir;
  fs::path exe = make_bundle(dir / "Vortle.app", false);
  EXPECT_EQ(locate_packaged_cli_for(exe), std::nullopt);
  EXPECT_EQ(detect_bundle_identifier_for(exe), "test.vortle.desktop");
}

// The tool lookup is content with Contents/MacOS, while the identifier also needs a bundle folder
// ending in .app. "Build" therefore yields a tool but no identifier, although its property list is
// in place.
TEST(Bundle, ToolWithoutAppFolderHasNoIdentifier) {
  TempDir dir;
  fs::path exe = make_bundle(dir / "Build", true);
  EXPECT_EQ(locate_packaged_cli_for(exe), dir / "Build/Contents/MacOS/vtl");
  EXPECT_EQ(detect_bundle_identifier_for(exe), std::nullopt);
}

TEST(Bundle, StartedThroughALinkFindsTheRealBundle) {
  TempDir dir;
  fs::path exe = make_bundle(dir / "Vortle.app", true);
  // The link lies outside the bundle, so its own parent folders lead nowhere; both lookups have to
  // resolve it first.
  fs::create_symlink(exe, dir / "vortle");
  EXPECT_EQ(locate_packaged_cli_for(dir / "vortle"), dir / "Vortle.app/Contents/MacOS/vtl");
  EXPECT_EQ(detect_bundle_identifier_for(dir / "vortle"), "test.vortle.desktop");
}

TEST(Bundle, ToolMustBeARegularFile) {
  TempDir dir;
  fs::path exe = make_bundle(dir / "A.app", false);
  // A folder of the right name is no tool, and neither is a dangling link below.
  fs::create_directory(dir / "A.app/Contents/MacOS/vtl");
  EXPECT_EQ(locate_packaged_cli_for(exe), std::nullopt);

  fs::path other = make_bundle(dir / "B.app", false);
  fs::create_symlink(dir / "nowhere", dir / "B.app/Contents/MacOS/vtl");
  EXPECT_EQ(locate_packaged_cli_for(other), std::nullopt);

  fs::path linked = make_bundle(dir / "C.app", false);
  write_file(dir / "real-vtl", "");
  fs::create_symlink(dir / "real-vtl", dir / "C.app/Contents/MacOS/vtl");
  // A link to a regular file does count, and the answer is the link's path inside the bundle, not
  // its target.
  EXPECT_EQ(locate_packaged_cli_for(linked), dir / "C.app/Contents/MacOS/vtl");
}

TEST(Bundle, FolderNamesAreCaseSensitive) {
  TempDir dir;
  write_file(dir / "Vortle.app/contents/macos/vortle-desktop", "");
  write_file(dir / "Vortle.app/contents/macos/vtl", "");
  fs::path exe = dir / "Vortle.app/contents/macos/vortle-desktop";
  EXPECT_EQ(locate_packaged_cli_for(exe), std::nullopt);
  EXPECT_EQ(detect_bundle_identifier_for(exe), std::nullopt);
  EXPECT_EQ(locate_packaged_cli_for(std::nullopt), std::nullopt);
}

TEST(Bundle, PropertyListIdentifier) {
  EXPECT_EQ(plist_bundle_identifier(kPlist), "test.vortle.desktop");
  // White space between the key and its string is skipped. An empty string, a missing key or a
  // value of another type all give no identifier.
  EXPECT_EQ(plist_bundle_identifier("<key>CFBundleIdentifier</key>\n\t<string>a.b</string>"),
            "a.b");
  EXPECT_EQ(plist_bundle_identifier("<key>CFBundleIdentifier</key><string></string>"),
            std::nullopt);
  EXPECT_EQ(plist_bundle_identifier("<key>CFBundleName</key><string>Vortle</string>"),
            std::nullopt);
  EXPECT_EQ(plist_bundle_identifier("<key>CFBundleIdentifier</key><integer>1</integer>"),
            std::nullopt);
}

TEST(IsSamePath, CanonicalFormsElsePlainComponents) {
  TempDir dir;
  write_file(dir / "file", "");
  write_file(dir / "other", "");
  fs::create_symlink(dir / "file", dir / "link");
  EXPECT_TRUE(is_same_path(dir / "link", dir / "file"));
  EXPECT_FALSE(is_same_path(dir / "file", dir / "other"));
  // Paths that do not exist are compared by components: a trailing slash, a doubled slash and an
  // inner "." vanish, but ".." and a leading "." stay, so a/../b differs from b.
  EXPECT_TRUE(is_same_path("/nonexistent-vtl/a/b", "/nonexistent-vtl/a/b/"));
  EXPECT_TRUE(is_same_path("/nonexistent-vtl//a/./b", "/nonexistent-vtl/a/b"));
  EXPECT_FALSE(is_same_path("/nonexistent-vtl/a/../b", "/nonexistent-vtl/b"));
  EXPECT_FALSE(is_same_path("./a", "a"));
}

TEST(NeedsAppMove, TranslocatedOrOutsideVolumes) {
  // "/Volumesx" shows that the volume folder is matched as a whole component, not as a text
  // prefix.
  const std::pair<const char*, bool> cases[] = {
      {"/private/var/folders/x/AppTranslocation/1234/d/Vortle.app/Contents/MacOS/vtl", true},
      {"/Applications/Vortle.app/Contents/MacOS/vtl", false},
      {"/Volumesx/Vortle/Vortle.app/Contents/MacOS/vtl", false},
      {"/Volumes/nonexistent-vtl-image/Vortle.app/Contents/MacOS/vtl", false},
      {"/MacOS/vtl", false},
      {"vtl", false},
  };
  for (const auto& [tool, expected] : cases) EXPECT_EQ(needs_app_move(tool), expected) << tool;
}

}  // namespace
}  // namespace vtl::desktop
