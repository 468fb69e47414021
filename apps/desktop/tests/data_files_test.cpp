// Every file the shell reads from the data folder or the bundle, with a FIFO or a link
// to /dev/zero in its place: read as the Part's missing or unreadable file, at once.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "src/mac_install/bundle.h"
#include "src/main/data_folder.h"
#include "src/main/main_window.h"
#include "src/window_state/window_state.h"
#include "tests/core_test_support.h"

namespace vtl::desktop {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// A FIFO without a writer blocks a plain open for reading, and /dev/zero never ends, so a reader
// that skips the file type check would hang here instead of failing an expectation.
TEST(DataFiles, NoRegularFileReadsAsMissingOrUnreadable) {
  TempDir dir;
  ScopedEnv env;
  env.set("VTL_HOME", (dir / "data").string());
  const fs::path contents = dir / "Vortle.app/Contents";
  const fs::path exe = contents / "MacOS/vortle-desktop";
  write_file(exe, "");
  write_file(contents / "MacOS/vtl", "");

  struct Case {
    fs::path path;
    std::string text;                    // a file that reads as `present`
    std::function<std::string()> answer;
    std::string present;
    std::string not_a_file;
  };
  const Case cases[] = {
      {dir / "data/ui.json", R"({"values":{"vtl.language":"zh-CN"}})",
       [] { return read_ui_settings().language.value_or("no language"); }, "zh-CN",
       "no language"},
      {dir / "data/desktop-window.json", window_frame_text({1, 2, 800, 600, false}),
       [] {
         // The frame text is written with width 800, so "800" proves the saved frame was read
         // back.
         auto frame = read_saved_frame();
         return frame ? std::to_string(frame->width) : "no frame";
       },
       "800", "no frame"},
      {contents / "Info.plist",
       "<key>CFBundleIdentifier</key><string>test.vortle.desktop</string>",
       [&] { return detect_bundle_identifier_for(exe).value_or("no identifier"); },
       "test.vortle.desktop", "no identifier"},
      {contents / "Resources/vtl/VERSION", "1.2.3\n",
       [&] {
         // The file holds "1.2.3\n" and the expected version is "1.2.3", so the line end must be
         // dropped. On failure the error text itself is the answer.
         auto bundle = bundle_engine(contents / "MacOS/vtl");
         return bundle.ok() ? bundle->version : bundle.error();
       },
       "1.2.3", "Invalid argument"},
  };
  using Replace = std::function<void(const fs::path&)>;
  const std::pair<const char*, Replace> kinds[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const auto& c : cases) {
    for (const auto& [kind, replace] : kinds) {
      // The regular file is read first in each round, so a broken setup cannot pass as the missing
      // answer. It must go before the replacement, because mkfifo and create_symlink both fail on
      // an existing path.
      write_file(c.path, c.text);
      EXPECT_EQ(c.answer(), c.present) << c.path;
      fs::remove(c.path);
      replace(c.path);
      EXPECT_EQ(c.answer(), c.not_a_file) << c.path.filename() << " as " << kind;
      // Without this the next write_file would open the FIFO for writing and block, or write
      // through the link into /dev/zero.
      fs::remove(c.path);
    }
  }
}

}  // namespace
}  // namespace vtl::desktop
