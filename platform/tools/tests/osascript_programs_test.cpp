// The osascript stand-in's folder choosers, with the GTK dialog played by the test.
#include "osascript_programs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace vtl::standin {
namespace {

using namespace std::string_literals;

class FolderChooser : public ::testing::Test {
 protected:
  Answer choose(const std::string& program, std::vector<std::string> rest,
                FolderDialogAnswer answer) {
    std::vector<std::string> args{"-e", program, "--"};
    args.insert(args.end(), rest.begin(), rest.end());
    return run_osascript(args, [&](const FolderRequest& request) {
      shown.push_back(request);
      return answer;
    });
  }
  std::vector<FolderRequest> shown;
};

// A slash is added only where the path lacks one, so "/" stays "/". Of two chosen folders, only
// the first is printed.
TEST_F(FolderChooser, TheSingleChooserPrintsTheFolderWithATrailingSlash) {
  struct Case {
    std::vector<std::string> chosen;
    std::string printed;
  };
  const Case cases[] = {{{"/home/me/Documents"}, "/home/me/Documents/\n"},
                        {{"/"}, "/\n"},
                        {{"/a/", "/b"}, "/a/\n"}};
  for (const auto& c : cases) {
    Answer a = choose(kSingleFolderProgram, {"/srv"}, {c.chosen, std::nullopt});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, c.printed);
    EXPECT_EQ(a.err, "");
  }
  // Stops the test here on a wrong count, since indexing an empty `shown` is undefined.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].initial, "/srv");
  EXPECT_FALSE(shown[0].multiple);
}

TEST_F(FolderChooser, TheMultipleChooserEndsEachPathWithANul) {
  Answer a = choose(kMultipleFolderProgram, {}, {{"/a", "/b c/", "/"}, std::nullopt});
  EXPECT_EQ(a.status, 0);
  // The `s` suffix keeps the embedded NULs; as a plain literal the expected text would end after
  // "/a/". The line end follows the last NUL.
  EXPECT_EQ(a.out, "/a/\0/b c/\0/\0\n"s);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].initial, std::nullopt);
  EXPECT_TRUE(shown[0].multiple);
}

// The title and buttons follow the languages that `defaults` lists to the shell, by the
// shell's test of their first entry.
TEST_F(FolderChooser, TheDialogSpeaksTheSystemsLanguage) {
  struct Case {
    const char* language;  // LANGUAGE
    const char* lang;      // LANG
    bool multiple;
    const char* title;
    const char* cancel;
    const char* choose;
  };
  const Case cases[] = {
      {"", "C.UTF-8", false, "Choose a Folder", "_Cancel", "_Choose"},
      {"", "en_US.UTF-8", true, "Choose Folders", "_Cancel", "_Choose"},
      {"", "zh_CN.UTF-8", false, "选择文件夹", "取消(_C)", "选择(_S)"},
      {"", "zh_TW.UTF-8", true, "选择多个文件夹", "取消(_C)", "选择(_S)"},
      {"en_GB:zh_CN", "zh_CN.UTF-8", false, "Choose a Folder", "_Cancel", "_Choose"},
      {"zh_CN:en", "en_US.UTF-8", true, "选择多个文件夹", "取消(_C)", "选择(_S)"},
  };
  for (const char* name : {"LC_ALL", "LC_MESSAGES"}) ::unsetenv(name);
  for (const auto& c : cases) {
    ::setenv("LANGUAGE", c.language, 1);
    ::setenv("LANG", c.lang, 1);
    shown.clear();
    choose(c.multiple ? kMultipleFolderProgram : kSingleFolderProgram, {}, {});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, c.title) << c.language << " " << c.lang;
    EXPECT_EQ(shown[0].cancel, c.cancel) << c.language << " " << c.lang;
    EXPECT_EQ(shown[0].choose, c.choose) << c.language << " " << c.lang;
  }
}

TEST_F(FolderChooser, ACancelOrAFailedDialogAnswersAnExecutionError) {
  for (const char* program : {kSingleFolderProgram, kMultipleFolderProgram}) {
    // No folders and no error text means a cancel; with an error text, as below, that text
    // replaces the cancel message.
    Answer cancelled = choose(program, {}, {});
    EXPECT_EQ(cancelled.status, 1);
    EXPECT_EQ(cancelled.out, "");
    EXPECT_EQ(cancelled.err, "osascript: execution error: User canceled. (-128)\n");
    Answer failed = choose(program, {}, {{}, "cannot open the display"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "osascript: execution error: cannot open the display\n");
  }
}

TEST_F(FolderChooser, OtherProgramsOpenNoDialog) {
  const std::vector<std::vector<std::string>> programs = {
      {"-e", "choose folder", "--"},
      {"-e", kSingleFolderProgram},
      {"-e", kSingleFolderProgram, "--", "/a", "/b"},
      {"-e", kSingleFolderProgram + "\n"s, "--"},
      {"-e", kMultipleFolderProgram, "-e", "--"},
  };
  for (const auto& args : programs) {
    Answer a = run_osascript(args, [&](const FolderRequest&) {
      ADD_FAILURE() << "a dialog opened";
      return FolderDialogAnswer{};
    });
    EXPECT_EQ(a.status, 1);
    EXPECT_TRUE(a.err.starts_with("osascript: ")) << a.err;
  }
}

}  // namespace
}  // namespace vtl::standin
