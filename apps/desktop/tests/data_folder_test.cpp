/*
 * Checks how the shell finds its data folder, normalizes home paths, decides on Chinese and reads
 * settings from ui.json. The inputs are environment variables and real files in temporary folders,
 * since the functions under test take most of their input from the process. ScopedEnv puts the
 * variables back after each case or test, so the cases do not depend on the machine's own HOME or
 * VTL_HOME. The settings tests point VTL_HOME at a fresh folder, write ui.json there and read it
 * again after each write. The last of them compares the answers with those taken from a fully
 * parsed JSON tree.
 */
#include "src/main/data_folder.h"

#include <gtest/gtest.h>

#include "tests/core_test_support.h"
#include "vtl/json.h"

namespace vtl::desktop {
namespace {

namespace fs = std::filesystem;
using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// For the inputs, nullopt means the variable is unset, which is not the same as set to an empty
// string. For `expected` it means no home folder is found.
struct HomeCase {
  const char* name;
  std::optional<std::string> home;
  std::optional<std::string> userprofile;
  std::optional<std::string> expected;
};

TEST(HomeDir, FollowsHomeThenUserprofile) {
  // An empty HOME still counts as set: with HOME "" and USERPROFILE "/u" the answer is none, and
  // only an unset HOME lets "/u" through.
  const HomeCase cases[] = {
      {"home set", "/h", "/u", "/h"},
      {"only userprofile", std::nullopt, "/u", "/u"},
      {"empty home hides userprofile", "", "/u", std::nullopt},
      {"empty userprofile", std::nullopt, "", std::nullopt},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Made anew in each round, so the next case starts from the process's real variables.
    ScopedEnv env;
    c.home ? env.set("HOME", *c.home) : env.unset("HOME");
    c.userprofile ? env.set("USERPROFILE", *c.userprofile) : env.unset("USERPROFILE");
    auto home = home_dir();
    EXPECT_EQ(home ? std::optional<std::string>(home->string()) : std::nullopt, c.expected)
        << c.name;
    // The default folder exists exactly when a home does; a home of /h gives /h/.vortle.
    auto fallback = default_data_folder();
    EXPECT_EQ(fallback.has_value(), c.expected.has_value()) << c.name;
    if (fallback) {
      EXPECT_EQ(*fallback, fs::path(*c.expected) / ".vortle") << c.name;
    }
  }
}

TEST(DataFolder, VtlHomeVerbatimElseDefault) {
  ScopedEnv env;
  env.set("HOME", "/h");
  env.set("VTL_HOME", "rel/./x/");
  // Path equality compares element by element without normalizing, so a dropped "." or trailing
  // slash would fail here.
  EXPECT_EQ(data_folder(), fs::path("rel/./x/"));
  // An empty VTL_HOME counts as not given and the default takes over. With HOME empty as well, no
  // folder is left to answer.
  env.set("VTL_HOME", "");
  EXPECT_EQ(data_folder(), fs::path("/h/.vortle"));
  env.set("HOME", "");
  EXPECT_EQ(data_folder(), std::nullopt);
}

// Gives each test a real folder and a link to it. TempDir's path is already canonical, so expected
// results can be built by appending to base() even where the system's temporary folder lies behind
// a link.
class NormalizeHomePath : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
  }
  std::string base() const { return dir.path().string(); }
  TempDir dir;
};

TEST_F(NormalizeHomePath, ResolvesWhatExistsAndKeepsTheMissingRest) {
  // Links are resolved as far as the path exists and the rest is appended: /link/missing/deeper
  // becomes /real/missing/deeper. A ".." after a missing folder stays as written. Trailing slashes
  // and backslashes are dropped, which leaves "/" as an empty string.
  const std::pair<std::string, std::string> cases[] = {
      {base() + "/real/", base() + "/real"},
      {base() + "//real/./", base() + "/real"},
      {base() + "/link", base() + "/real"},
      {base() + "/link/missing/deeper", base() + "/real/missing/deeper"},
      {base() + "/link/missing/", base() + "/real/missing"},
      {base() + "/missing/../x", base() + "/missing/../x"},
      {base() + "/real\\", base() + "/real"},
      {"/", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_home_path(input), expected) << input;
  }
}

TEST_F(NormalizeHomePath, RelativePathsStartAtTheWorkingFolder) {
  // The working folder is entered through the link, yet the answers start at /real.
  ScopedCwd cwd(dir / "link");
  EXPECT_EQ(normalize_home_path("sub/./new"), base() + "/real/sub/new");
  EXPECT_EQ(normalize_home_path("."), base() + "/real");
}

TEST(CustomEngineHome, OnlyAHomeOtherThanTheDefault) {
  TempDir dir;
  fs::create_directories(dir / ".vortle");
  // The alias leads to the default folder, so comparing the texts alone would wrongly report it as
  // a custom home.
  fs::create_directory_symlink(dir / ".vortle", dir / "alias");
  const std::string base = dir.path().string();
  // Values that normalize to the default give nullopt, and others come back normalized. That is
  // why "/" gives an empty string, which is still a value and not the same as no custom home.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {base + "/.vortle/", std::nullopt},
      {base + "/./.vortle", std::nullopt},
      {base + "/alias", std::nullopt},
      {base + "/other", base + "/other"},
      {"/", ""},
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv env;
    env.set("HOME", base);
    value ? env.set("VTL_HOME", *value) : env.unset("VTL_HOME");
    EXPECT_EQ(custom_engine_home(), expected) << value.value_or("(unset)");
  }
}

TEST(CustomEngineHome, AnyHomeCountsWithoutAHomeFolder) {
  ScopedEnv env;
  // Without a home there is no default to compare with, so any VTL_HOME that is set counts as
  // custom.
  env.set("HOME", "");
  env.set("VTL_HOME", "/nonexistent-vtl-home/x");
  EXPECT_EQ(custom_engine_home(), "/nonexistent-vtl-home/x");
}

TEST(LanguageList, FirstNonEmptyEntryDecides) {
  // In the entry list (, """" ,zh) the first entry is empty and the second holds nothing but
  // quotes, so zh decides. A later zh does not help when en-CN comes first, case matters, and the
  // parentheses are optional.
  const std::pair<const char*, bool> cases[] = {
      {"(\n    \"zh-Hans-CN\",\n    \"en-CN\"\n)\n", true},
      {"(\n    \"zh-Hant-TW\"\n)\n", true},
      {"(\n    \"en-CN\",\n    \"zh-Hans-CN\"\n)\n", false},
      {"(\n    en\n)", false},
      {"(\n)\n", false},
      {"(   \n  )", false},
      {"", false},
      {"(, \"\"\"\" ,zh)", true},
      {"The domain/default pair of (kCFPreferencesAnyApplication, AppleLanguages) does not exist",
       false},
      {"no list here", false},
      {"zh without a list", true},
      {"(\"ZH-CN\")", false},
  };
  for (const auto& [text, chinese] : cases) {
    EXPECT_EQ(language_list_prefers_chinese(text), chinese) << text;
  }
}

class UiSettings : public ::testing::Test {
 protected:
  void SetUp() override { env.set("VTL_HOME", dir.path().string()); }
  void write_ui(const std::string& text) { write_file(dir / "ui.json", text); }
  ScopedEnv env;
  TempDir dir;
};

TEST_F(UiSettings, LanguageTakesOnlyTheTwoExactValues) {
  write_ui(R"({"values":{"vtl.language":"en"}})");
  EXPECT_FALSE(ui_language());
  write_ui(R"({"values":{"vtl.language":"zh-CN"},"other":1})");
  EXPECT_TRUE(ui_language());
  // Wrong values, a wrong type, a wrong shape and a cut-short file all fall back to the system's
  // choice. Comparing with system_prefers_chinese() keeps the test independent of the machine's
  // language.
  const char* system_decides[] = {
      R"({"values":{"vtl.language":"zh"}})",
      R"({"values":{"vtl.language":"zh-TW"}})",
      R"({"values":{"vtl.language":"ZH-CN"}})",
      R"({"values":{"vtl.language":1}})",
      R"({"values":["vtl.language","en"]})",
      R"({"values":{"vtl.language":"en"})",
      R"(["en"])",
  };
  for (const char* text : system_decides) {
    write_ui(text);
    EXPECT_EQ(ui_language(), system_prefers_chinese()) << text;
  }
}

TEST_F(UiSettings, SettingIsAStringUnderValues) {
  EXPECT_EQ(read_ui_setting("vtl.appIcon"), std::nullopt);  // no file
  write_ui(R"({"values":{"vtl.appIcon":"blue","vtl.appearance":true}})");
  EXPECT_EQ(read_ui_setting("vtl.appIcon"), "blue");
  EXPECT_EQ(read_ui_setting("vtl.appearance"), std::nullopt);
  write_ui("{\"values\":{\"vtl.appIcon\":\"blue\"}} \xff");
  EXPECT_EQ(read_ui_setting("vtl.appIcon"), std::nullopt);  // not UTF-8
  // The length is given because a plain C string would end at the NUL: 33 bytes of JSON, the NUL
  // and two more bytes make 36.
  write_ui(std::string("{\"values\":{\"vtl.appIcon\":\"blue\"}}\0{}", 36));
  EXPECT_EQ(read_ui_setting("vtl.appIcon"), std::nullopt);  // the text goes on past a NUL
  env.set("VTL_HOME", "");
  env.set("HOME", "");
  EXPECT_EQ(read_ui_setting("vtl.appIcon"), std::nullopt);  // no data folder
}

// A file nested past the JSON reader's limit reads as no settings at all, and never
// takes the shell down at start.
TEST_F(UiSettings, DeepFileCountsAsUnreadable) {
  // The nested arrays come after the icon setting, so a reader that stopped at the first match
  // would wrongly answer "blue" for a file that is too deep.
  auto with_depth = [&](size_t arrays) {
    write_ui(R"({"values":{"vtl.appIcon":"blue","x":)" + std::string(arrays, '[') +
             std::string(arrays, ']') + "}}");
    return read_ui_setting("vtl.appIcon");
  };
  const size_t at_limit = json::kMaxDepth - 2;  // below the file's two objects
  EXPECT_EQ(with_depth(at_limit), "blue");
  EXPECT_EQ(with_depth(at_limit + 1), std::nullopt);
  // Far past the limit, where a reader recursing without a bound could run out of stack.
  EXPECT_EQ(with_depth(150000), std::nullopt);
}

// The one-pass reader answers what a parsed tree would, for each key and document.
std::optional<std::string> from_tree(const std::string& text, const std::string& key) {
  // Each step that does not fit gives nullopt: a parse error, a root that is no object, a missing
  // key or a value of another type.
  auto doc = json::parse(text);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  auto values = doc->find("values");
  if (values == doc->end() || !values->is_object()) return std::nullopt;
  auto found = values->find(key);
  if (found == values->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

TEST_F(UiSettings, OneReadAnswersAsTheParsedTree) {
  // 2000 entries each hold a vtl.appIcon one level too deep, and the tail has a second "values"
  // inside an array. Neither may be taken for the real settings, which come last in the outer
  // "values".
  std::string many = R"({"version":1,"values":{)";
  for (int i = 0; i < 2000; ++i) {
    many += "\"ui.item." + std::to_string(i) + R"(":{"vtl.appIcon":"no","list":[1,"x",{}]},)";
  }
  many += R"("vtl.appearance":"dark","vtl.appIcon":"blue"},"tail":[{"values":{}}]})";
  const std::string documents[] = {
      R"({"values":{"vtl.language":"zh-CN","vtl.appIcon":"blue","vtl.appearance":"light"}})",
      R"({"values":{"vtl.appIcon":"blue","vtl.appIcon":7}})",  // the later one wins
      R"({"values":{"vtl.appIcon":7,"vtl.appIcon":"blue"}})",
      R"({"values":{"vtl.appIcon":"blue"},"values":{"vtl.language":"en"}})",
      R"({"values":{"vtl.appIcon":"blue"},"values":[]})",
      R"({"values":{"vtl.appIcon":{"vtl.appIcon":"blue"},"x":{"vtl.language":"en"}}})",
      R"({"values":{"vtl.appearance":["dark"]}, "other":{"values":{"vtl.appIcon":"blue"}}})",
      R"({"v\u0061lues":{"vtl.\u0061ppIcon":"bl\u0075e","vtl.language":"zh-\u0043N"}})",
      R"({"values":null})",
      R"({"values":{}})",
      R"({"other":{"vtl.appIcon":"blue"}})",
      R"([{"values":{"vtl.appIcon":"blue"}}])",
      R"("values")",
      R"({"values":{"vtl.appIcon":"blue"}} {})",  // two documents
      R"({"values":{"vtl.appIcon":"blue"})",      // cut short
      R"({"values":{"vtl.appIcon":"blue",}})",
      "",
      many,
  };
  for (const std::string& text : documents) {
    write_ui(text);
    // Qualified because the fixture of the same name hides the settings type inside this test.
    const desktop::UiSettings settings = read_ui_settings();
    EXPECT_EQ(settings.language, from_tree(text, "vtl.language")) << text.substr(0, 80);
    EXPECT_EQ(settings.app_icon, from_tree(text, "vtl.appIcon")) << text.substr(0, 80);
    EXPECT_EQ(settings.appearance, from_tree(text, "vtl.appearance")) << text.substr(0, 80);
    EXPECT_EQ(read_ui_setting("vtl.appIcon"), from_tree(text, "vtl.appIcon")) << text.substr(0, 80);
  }
  // The comparison above would also pass if both readers found nothing, so the large document is
  // checked against fixed values too.
  write_ui(many);
  EXPECT_EQ(read_ui_settings().app_icon, "blue");
  EXPECT_EQ(read_ui_settings().appearance, "dark");
}

}  // namespace
}  // namespace vtl::desktop
