/*
 * Reads real files, folders, FIFOs and links in a scratch folder and compares each result with the
 * expected bytes or error text. The first test works through a table of things that may sit at a
 * path. The second uses the hook that runs between the look at a path and its open, so that
 * something else is there by the time it is opened. The fixture gives each test its own folder and
 * clears the hook afterwards.
 */
#include "vtl/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vtl::files {
namespace {

namespace fs = std::filesystem;

class ReadRegularFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vtl-files-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    // The hook is one variable for the whole process, so a test that ended early would otherwise
    // leave it to the next one.
    set_before_open_hook_for_testing(nullptr);
    fs::remove_all(dir);
  }
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path path = dir / name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path dir;
};

TEST_F(ReadRegularFile, RegularFilesWholeEverythingElseRefusedUnread) {
  std::string big(200 * 1024 + 7, 'x');  // past the reader's chunks
  big[100] = '\0';
  // The explicit length keeps the bytes after the NUL; without it the string would be just "a".
  const std::string odd("a\0b\xff", 4);
  fs::path plain = write("plain", odd);
  write("big", big);
  write("empty", "");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(plain, dir / "link");
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink(dir / "fifo", dir / "fifo-link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    const char* name;
    Result<std::string> want;
  };
  const Case cases[] = {
      {"plain", odd},
      {"big", big},
      {"empty", std::string()},
      {"link", odd},
      {"missing", Error{"No such file or directory"}},
      {"dangling", Error{"No such file or directory"}},
      {"folder", Error{"Is a directory"}},
      // Neither waits for a writer nor reads without end.
      {"fifo", Error{"Invalid argument"}},
      {"fifo-link", Error{"Invalid argument"}},
      {"zero", Error{"Invalid argument"}},
  };
  for (const auto& c : cases) {
    Result<std::string> got = read_regular_file(dir / c.name);
    ASSERT_EQ(got.ok(), c.want.ok()) << c.name << ": " << (got.ok() ? "read" : got.error());
    if (got.ok()) {
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      EXPECT_EQ(got.error(), c.want.error()) << c.name;
    }
  }
}

// A regular file swapped for something else after it was looked at: the open does not
// wait, and what was opened is what counts.
TEST_F(ReadRegularFile, FileSwappedBeforeTheOpenIsJudgedByWhatWasOpened) {
  using Swap = void (*)(const fs::path&);
  struct Case {
    const char* name;
    Swap swap;
  };
  const Case cases[] = {
      {"a FIFO without a writer",
       [](const fs::path& p) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       }},
      {"a link to /dev/zero",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink("/dev/zero", p);
       }},
  };
  for (const auto& c : cases) {
    fs::path file = write("swapped", "{}");
    set_before_open_hook_for_testing(c.swap);
    Result<std::string> got = read_regular_file(file);
    set_before_open_hook_for_testing(nullptr);
    ASSERT_FALSE(got.ok()) << c.name << " read as " << got.value().size() << " bytes";
    EXPECT_EQ(got.error(), "Invalid argument") << c.name;
    // Left in place, the FIFO would block the next round's write and the link would send it to
    // /dev/zero.
    fs::remove(file);
  }
}

}  // namespace
}  // namespace vtl::files
