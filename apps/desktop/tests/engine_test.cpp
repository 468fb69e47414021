/*
 * Checks how the shell finds the engine's command line tool, runs it, reads its JSON reply and
 * turns that into an address to show or a failure to report. The lower layers are tested with
 * small shell scripts that stand for the tool. The start decision is tested with a table of canned
 * answers that also records the order of the calls. The last fixture joins the parts: it captures
 * the bodies of the start threads, runs them by hand and looks at the window that results.
 * Settings come from environment variables and a data folder, so each test sets its own and has
 * them put back.
 */
#include "src/main/engine.h"

#include <gtest/gtest.h>

#include <map>
#include <system_error>
#include <thread>

#include "src/main/main_window.h"
#include "tests/core_test_support.h"
#include "vtl/fw/testing/fake.h"

namespace vtl::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fw::testing::FakeApp;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

// Chosen when the status counts running jobs or processes, even if it names no runtime.
const char kActiveWork[] =
    "Another Vortle engine still has active work running in this data folder. Wait for it to "
    "finish and try again, or stop it to launch this app.";
// Chosen when the status names a runtime but no active work, and the engine can't be stopped or
// isn't known to be idle.
const char kCouldNotStop[] =
    "Another Vortle engine is using this data folder and could not be stopped automatically. "
    "Stop it to launch this app, or try again.";
// Chosen when the status names no runtime, or an empty one, and no active work.
const char kOtherEngine[] =
    "Another Vortle engine (such as a CLI or dev instance) is using this data folder. Stop it to "
    "launch this app, or stop it there and try again.";

Json parse(const std::string& text) {
  return json::parse(text).value();
}

TEST(SmokeSwitches, ModeIsExactlyOne) {
  // The value isn't trimmed or read as a boolean: "1 " with its space and "true" are both off.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1", true},   {"true", false}, {"yes", false},
      {"1 ", false}, {"", false},     {std::nullopt, false},
  };
  for (const auto& [value, smoke] : cases) {
    ScopedEnv env;
    value ? env.set("VTL_DESKTOP_SMOKE", *value) : env.unset("VTL_DESKTOP_SMOKE");
    EXPECT_EQ(is_smoke_mode(), smoke) << value.value_or("(unset)");
  }
}

TEST(SmokeSwitches, HoldMillis) {
  // One leading plus is accepted, while a minus, a space or a unit gives the default of 500. Zero
  // is a real value and not a request for the default. The largest 64-bit number is kept, and one
  // more overflows and falls back to 500.
  const std::pair<std::optional<std::string>, uint64_t> cases[] = {
      {std::nullopt, 500},
      {"", 500},
      {"+250", 250},
      {"0", 0},
      {"-1", 500},
      {"abc", 500},
      {"+", 500},
      {"++5", 500},
      {" 5", 500},
      {"5ms", 500},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 500},
  };
  for (const auto& [value, millis] : cases) {
    EXPECT_EQ(smoke_hold_millis(value), millis) << value.value_or("(unset)");
  }
}

// The candidates are created from the lowest rank to the highest, so each new file has to win over
// all those already there. From the top the order is VTL_BIN, beside the executable, its bin
// folder, bin three folders up, .local/bin under HOME, and last the bare name.
TEST(FindCli, SearchOrder) {
  TempDir dir;
  ScopedEnv env;
  env.unset("VTL_BIN");
  // Points HOME into the test's folder, so that a tool installed for the user who runs the tests
  // isn't found.
  env.set("HOME", (dir / "home").string());
  fs::path exe = dir / "a/b/c/MacOS/vortle-desktop";
  write_file(exe, "");
  EXPECT_EQ(find_cli_for(exe), "vtl");

  write_file(dir / "home/.local/bin/vtl", "");
  EXPECT_EQ(find_cli_for(exe), (dir / "home/.local/bin/vtl").string());
  write_file(dir / "a/bin/vtl", "");
  // From a/b/c/MacOS three steps up lead to a. The path is returned with its dots, not normalized,
  // and the comparison is on the text.
  EXPECT_EQ(find_cli_for(exe), (dir / "a/b/c/MacOS/../../../bin/vtl").string());
  write_file(dir / "a/b/c/MacOS/bin/vtl", "");
  EXPECT_EQ(find_cli_for(exe), (dir / "a/b/c/MacOS/bin/vtl").string());
  fs::create_directory(dir / "a/b/c/MacOS/vtl");  // a folder does not count
  EXPECT_EQ(find_cli_for(exe), (dir / "a/b/c/MacOS/bin/vtl").string());
  fs::remove(dir / "a/b/c/MacOS/vtl");
  write_file(dir / "a/b/c/MacOS/vtl", "");
  EXPECT_EQ(find_cli_for(exe), (dir / "a/b/c/MacOS/vtl").string());

  fs::create_symlink(exe, dir / "linked");  // the executable's link is followed
  EXPECT_EQ(find_cli_for(dir / "linked"), (dir / "a/b/c/MacOS/vtl").string());

  // The variable is taken as it stands: no such file exists here. An empty value, below, counts as
  // unset.
  env.set("VTL_BIN", "relative/vtl");
  EXPECT_EQ(find_cli_for(exe), "relative/vtl");
  env.set("VTL_BIN", "");
  EXPECT_EQ(find_cli_for(exe), (dir / "a/b/c/MacOS/vtl").string());
}

TEST(FindCli, EmptyHomeLooksBelowTheWorkingFolder) {
  TempDir dir;
  ScopedEnv env;
  env.unset("VTL_BIN");
  env.set("HOME", "");
  // With HOME empty the candidate becomes the relative .local/bin/vtl, so the working folder
  // decides whether it is found. Without an executable path the places around it are skipped.
  testing::ScopedCwd cwd(dir.path());
  EXPECT_EQ(find_cli_for(std::nullopt), "vtl");
  write_file(dir / ".local/bin/vtl", "");
  EXPECT_EQ(find_cli_for(std::nullopt), ".local/bin/vtl");
}

class CallEngine : public ::testing::Test {
 protected:
  // A tool that logs its arguments and prints `out` and `err`, then exits with `code`.
  std::string tool(const std::string& out, const std::string& err = "", int code = 0) {
    // Each call writes the script anew at the same path, but the argument log is appended to and
    // so spans all runs of a test. The texts are put between single quotes in the script, so they
    // must not contain one; printf '%s' prints them without reading escapes or adding a newline.
    fs::path path = dir / "vtl";
    write_script(path, "echo \"$*\" >> '" + (dir / "args").string() + "'\nprintf '%s' '" + out +
                           "'\nprintf '%s' '" + err + "' >&2\nexit " + std::to_string(code) + "\n");
    return path.string();
  }
  TempDir dir;
};

TEST_F(CallEngine, AnswersDataOrTheReplysError) {
  struct Case {
    const char* out;
    const char* err;
    int code;
    std::optional<Json> data;
    const char* error;
  };
  // A readable reply outranks the exit code: the first row exits with 3 and still succeeds. A
  // missing result or data is null, not an error. "ok" has to be the boolean true, so the string
  // "true" is a refusal, and an error message that isn't text gives way to the general one. Output
  // that is no JSON answers with the trimmed error output, "boom" here, which may be empty.
  const Case cases[] = {
      {R"({"ok":true,"result":{"data":{"url":"http://127.0.0.1:1/"}}})", "", 3,
       parse(R"({"url":"http://127.0.0.1:1/"})"), nullptr},
      {R"({"ok":true})", "", 0, Json(nullptr), nullptr},
      {R"({"ok":true,"result":{}})", "", 0, Json(nullptr), nullptr},
      {R"({"ok":false,"error":{"message":"Port busy"}})", "", 0, std::nullopt, "Port busy"},
      {R"({"ok":false,"error":{"message":7}})", "", 0, std::nullopt, "The engine refused."},
      {R"({"ok":"true","result":{"data":1}})", "", 0, std::nullopt, "The engine refused."},
      {R"([true])", "", 0, std::nullopt, "The engine refused."},
      {"not json", "  boom\n ", 1, std::nullopt, "boom"},
      {"", "", 0, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto answer = call_engine_with(tool(c.out, c.err, c.code), {"status", "--no-start"});
    if (c.data) {
      ASSERT_TRUE(answer.ok()) << c.out << ": " << answer.error();
      EXPECT_EQ(*answer, *c.data) << c.out;
    } else {
      ASSERT_FALSE(answer.ok()) << c.out;
      EXPECT_EQ(answer.error(), c.error) << c.out;
    }
  }
  // The log holds a line for each row, and the first 24 characters are the first call. The --json
  // at the end isn't in the list passed in: call_engine_with adds it.
  EXPECT_EQ(read_file(dir / "args").value().substr(0, 24), "status --no-start --json");
}

// Replies nested past the reader's limit are no JSON: the tool's error output is the
// answer, also on a thread of its own as the engine start runs. At the limit the
// reply's data arrives whole.
TEST_F(CallEngine, DeeplyNestedReplies) {
  // Builds nested arrays, [[]] for a depth of 2, and a tool of its own for each depth. The tool
  // writes to its error output every time; that text must show up as the answer only when the
  // reply can't be read.
  auto reply = [&](size_t depth) {
    std::string data;
    for (size_t i = 0; i < depth; ++i) data += '[';
    for (size_t i = 0; i < depth; ++i) data += ']';
    fs::path out = dir / ("reply-" + std::to_string(depth));
    write_file(out, R"({"ok":true,"result":{"data":)" + data + "}}");
    fs::path path = dir / ("vtl-" + std::to_string(depth));
    write_script(path, "cat '" + out.string() + "'\necho 'deep reply' >&2\n");
    return path.string();
  };
  const size_t at_limit = json::kMaxDepth - 2;  // below the reply's object and "result"
  auto answer = call_engine_with(reply(at_limit), {"open"});
  ASSERT_TRUE(answer.ok()) << answer.error();
  size_t depth = 0;
  // Goes down through the first elements and stops at the empty array without counting it: [[[]]]
  // has three levels and gives 2.
  for (const Json* v = &*answer; v->is_array() && !v->empty(); v = &(*v)[0]) ++depth;
  EXPECT_EQ(depth, at_limit - 1);  // the innermost array is empty
  // The first value is one level too deep, which pins the exact limit. The second is far beyond it
  // and has to end in the same refusal, not in an exhausted stack.
  for (size_t past : {at_limit + 1, size_t{150000}}) {
    std::optional<Result<Json>> deep;
    // The join comes before the result is read, so the optional is filled by then and no longer
    // shared between threads.
    std::thread([&] { deep = call_engine_with(reply(past), {"open"}); }).join();
    ASSERT_FALSE(deep->ok()) << past;
    EXPECT_EQ(deep->error(), "deep reply") << past;
  }
}

// The whole output is the reply: a document followed by a NUL byte and more is no JSON.
TEST_F(CallEngine, OutputPastANulByteIsNoReply) {
  fs::path out = dir / "reply";
  // The NUL is added as a character, because a string built from a literal with a NUL inside would
  // end there. Code that read the output as a C string would see just the valid document before
  // it.
  write_file(out, std::string(R"({"ok":true,"result":{"data":1}})") + '\0' + "garbage");
  fs::path path = dir / "vtl";
  write_script(path, "cat '" + out.string() + "'\necho 'broken tool' >&2\n");
  auto answer = call_engine_with(path.string(), {"open"});
  ASSERT_FALSE(answer.ok()) << *answer;
  EXPECT_EQ(answer.error(), "broken tool");
}

TEST_F(CallEngine, ToolThatCannotRun) {
  auto answer = call_engine_with((dir / "missing").string(), {"status"});
  ASSERT_FALSE(answer.ok());
  // The reason after the colon comes from the system, so the test fixes the prefix and then only
  // asks that something follows it.
  EXPECT_EQ(answer.error().rfind("Could not run " + (dir / "missing").string() + ": ", 0), 0u)
      << answer.error();
  EXPECT_GT(answer.error().size(), ("Could not run " + (dir / "missing").string() + ": ").size());
}

class EngineStart : public ::testing::Test {
 protected:
  // Lays out a bundle with the tool in MacOS and its runtime and version under Resources. The
  // version file has spaces around the number, while the statuses below say plain 1.2.3, so it has
  // to be trimmed before they are compared. The link and the other file serve as a second name for
  // the same runtime and as a different runtime.
  void SetUp() override {
    fs::path macos = dir / "Vortle.app/Contents/MacOS";
    write_file(macos / "vtl", "");
    write_file(dir / "Vortle.app/Contents/Resources/vtl/node", "");
    write_file(dir / "Vortle.app/Contents/Resources/vtl/VERSION", " 1.2.3\n");
    fs::create_symlink(runtime(), dir / "node-link");
    write_file(dir / "other-node", "");
    packaged = macos / "vtl";
    env.set("VTL_HOME", (dir / "data").string());
    // A development address from the surrounding environment would replace the engine's in the
    // results.
    env.unset("VTL_DESKTOP_DEV_URL");
    language("en");
  }
  void language(const std::string& value) {
    write_file(dir / "data/ui.json", R"({"values":{"vtl.language":")" + value + R"("}})");
  }
  fs::path runtime() const { return dir / "Vortle.app/Contents/Resources/vtl/node"; }

  Json status(const fs::path& runtime, const char* rest) {
    // The rest is spliced in as text after the runtime, so it has to start with a comma unless it
    // is empty: ,"jobsRunning":2 adds a second field.
    return parse(R"({"desktopRuntime":)" + json::quote(runtime.string()) + rest + "}");
  }

  // Answers each argument list from `answers` and records it.
  std::variant<Url, EngineFailure> start(std::map<std::string, Result<Json>> answers,
                                         bool stop_first = false, bool in_bundle = true) {
    // Empties the record, so that it shows this start alone even when a test starts several times.
    calls.clear();
    EngineCall call = [&](const std::vector<std::string>& args) -> Result<Json> {
      std::string key;
      for (const auto& a : args) key += (key.empty() ? "" : " ") + a;
      calls.push_back(key);
      auto found = answers.find(key);
      // A call that no test planned for gets an error naming it, which then appears in the outcome
      // as well as in the list of calls.
      return found != answers.end() ? found->second : Result<Json>(Error{"unexpected " + key});
    };
    return run_engine_start(stop_first, call,
                            in_bundle ? std::optional<fs::path>(packaged) : std::nullopt);
  }

  static Result<Json> opened() { return parse(R"({"url":"http://127.0.0.1:4100/"})"); }
  static Result<Json> fails(const char* text) { return Error{text}; }

  ScopedEnv env;
  TempDir dir;
  fs::path packaged;
  std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

TEST_F(EngineStart, OutsideTheBundleOnlyOpens) {
  // Without a bundle path there is nothing to compare a running engine with, so no status is asked
  // for.
  auto result = start({{"open --no-browser", opened()}}, false, false);
  EXPECT_EQ(std::get<Url>(result).href(), "http://127.0.0.1:4100/");
  EXPECT_EQ(calls, Calls{"open --no-browser"});
  // A stop that fails doesn't end the start here: the open still follows.
  start({{"stop --no-start", fails("nothing to stop")}, {"open --no-browser", opened()}}, true,
        false);
  EXPECT_EQ(calls, (Calls{"stop --no-start", "open --no-browser"}));
}

TEST_F(EngineStart, DecisionOnTheRunningEngine) {
  struct Case {
    const char* name;
    Json status;
    std::map<std::string, Result<Json>> more;
    Calls calls;
    const char* conflict;  // none: the start reaches the engine's address
  };
  // The same runtime and version is opened even with three jobs running. Any other engine that
  // names its runtime is stopped first, but just when it is known to be idle: jobsRunning must be
  // there and 0, while a processesRunning that is missing or no number doesn't block. After a
  // failed stop, status --no-start decides: an error means that nothing runs and the open goes on,
  // an answer means a conflict. Rows that list "status" alone must not even try to stop.
  const Case cases[] = {
      {"own copy",
       status(runtime(), R"(,"engineVersion":"1.2.3","jobsRunning":3)"),
       {},
       {"status", "open --no-browser"},
       nullptr},
      {"own copy through a link",
       status(dir / "node-link", R"(,"engineVersion":"1.2.3")"),
       {},
       {"status", "open --no-browser"},
       nullptr},
      {"other runtime, idle",
       status(dir / "other-node",
              R"(,"engineVersion":"1.2.3","jobsRunning":0,"processesRunning":0)"),
       {{"stop --no-start", Json(nullptr)}},
       {"status", "stop --no-start", "open --no-browser"},
       nullptr},
      {"own runtime, other version, processes of another type",
       status(runtime(), R"(,"engineVersion":"1.2.4","jobsRunning":0,"processesRunning":"x")"),
       {{"stop --no-start", Json(nullptr)}},
       {"status", "stop --no-start", "open --no-browser"},
       nullptr},
      {"stop failed and nothing answers",
       status(dir / "other-node", R"(,"engineVersion":"9","jobsRunning":0)"),
       {{"stop --no-start", fails("no")}, {"status --no-start", fails("none running")}},
       {"status", "stop --no-start", "status --no-start", "open --no-browser"},
       nullptr},
      {"stop failed and an engine answers",
       status(dir / "other-node", R"(,"engineVersion":"9","jobsRunning":0)"),
       {{"stop --no-start", fails("no")}, {"status --no-start", Json::object()}},
       {"status", "stop --no-start", "status --no-start"},
       kCouldNotStop},
      {"active work",
       status(dir / "other-node", R"(,"engineVersion":"9","jobsRunning":2)"),
       {},
       {"status"},
       kActiveWork},
      {"running processes",
       status(dir / "other-node", R"(,"jobsRunning":0,"processesRunning":1)"),
       {},
       {"status"},
       kActiveWork},
      {"no runtime",
       parse(R"({"engineVersion":"1.2.3","jobsRunning":0})"),
       {},
       {"status"},
       kOtherEngine},
      {"empty runtime", status("", R"(,"jobsRunning":0)"), {}, {"status"}, kOtherEngine},
      {"status without data", Json(nullptr), {}, {"status"}, kOtherEngine},
      {"no jobs count",
       status(dir / "other-node", R"(,"engineVersion":"9")"),
       {},
       {"status"},
       kCouldNotStop},
      {"own runtime without version",
       status(runtime(), R"(,"jobsRunning":0)"),
       {},
       {"status"},
       kCouldNotStop},
  };
  for (const auto& c : cases) {
    std::map<std::string, Result<Json>> answers = c.more;
    // The rows leave out the two answers they share. emplace doesn't replace an existing key, so a
    // row could bring its own.
    answers.emplace("status", c.status);
    answers.emplace("open --no-browser", opened());
    auto result = start(answers);
    EXPECT_EQ(calls, c.calls) << c.name;
    if (c.conflict) {
      ASSERT_TRUE(std::holds_alternative<EngineFailure>(result)) << c.name;
      EXPECT_EQ(std::get<EngineFailure>(result).message, c.conflict) << c.name;
      EXPECT_TRUE(std::get<EngineFailure>(result).offer_stop) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<Url>(result)) << c.name;
    }
  }
}

// clang-format off
const char kActiveWorkZh[] = "另一个 Vortle 引擎正在此数据目录执行任务。可等待任务完成后重试，或直接停止旧引擎并启动当前应用。";
const char kCouldNotStopZh[] = "另一个 Vortle 引擎正在使用此数据目录，且未能自动停止。请点击下方按钮停止旧引擎并启动，或稍后重试。";
const char kOtherEngineZh[] = "另一个 Vortle 引擎（如命令行或开发版实例）正在使用此数据目录。可直接停止它并启动当前应用，或在另一端停止后重试。";
// clang-format on

TEST_F(EngineStart, ConflictMessagesFollowTheUiLanguage) {
  language("zh-CN");
  // This status names no runtime, yet the active work decides the message.
  auto result = start({{"status", parse(R"({"jobsRunning":1})")}});
  EXPECT_EQ(std::get<EngineFailure>(result).message, kActiveWorkZh);
  EXPECT_EQ(conflict_message(parse(R"({"desktopRuntime":"/x"})"), true), kCouldNotStopZh);
  EXPECT_EQ(conflict_message(Json::object(), true), kOtherEngineZh);
}

// These failures are not caused by another engine holding the data folder, so the page must not
// offer to stop one. That sets them apart from the conflicts above, where offer_stop is true.
TEST_F(EngineStart, FailuresDoNotOfferToStop) {
  struct Case {
    const char* name;
    std::map<std::string, Result<Json>> answers;
    const char* message;
  };
  // The status of the bundle's own engine, with which a start goes straight on to the open.
  const Json own = status(runtime(), R"(,"engineVersion":"1.2.3")");
  // In the first row the message also proves that the start ended at the status: an open would
  // have answered "unexpected open --no-browser". The script address needs the raw string
  // delimiter x, because its text contains a parenthesis followed by a quote, which would end a
  // plain raw string.
  const Case cases[] = {
      {"status refused", {{"status", fails("The engine refused.")}}, "The engine refused."},
      {"open refused", {{"status", own}, {"open --no-browser", fails("Port busy")}}, "Port busy"},
      {"no url",
       {{"status", own}, {"open --no-browser", Json::object()}},
       "The engine gave no address."},
      {"relative url",
       {{"status", own}, {"open --no-browser", parse(R"({"url":"/x"})")}},
       "The engine gave no address."},
      {"url of another type",
       {{"status", own}, {"open --no-browser", parse(R"({"url":1})")}},
       "The engine gave no address."},
      // Only a web address is the engine's UI.
      {"file address",
       {{"status", own}, {"open --no-browser", parse(R"({"url":"file:///etc/passwd"})")}},
       "The engine gave a file: address, not http or https."},
      {"script address",
       {{"status", own}, {"open --no-browser", parse(R"x({"url":"javascript:alert(1)"})x")}},
       "The engine gave a javascript: address, not http or https."},
      {"the shell's own pages",
       {{"status", own},
        {"open --no-browser",
         parse(R"({"url":"vortle://localhost/index.html?error=x&lang=en&stop=1"})")}},
       "The engine gave a vortle: address, not http or https."},
      {"websocket address",
       {{"status", own}, {"open --no-browser", parse(R"({"url":"ws://127.0.0.1:1/"})")}},
       "The engine gave a ws: address, not http or https."},
  };
  for (const auto& c : cases) {
    auto result = start(c.answers);
    ASSERT_TRUE(std::holds_alternative<EngineFailure>(result)) << c.name;
    EXPECT_EQ(std::get<EngineFailure>(result).message, c.message) << c.name;
    EXPECT_FALSE(std::get<EngineFailure>(result).offer_stop) << c.name;
  }
}

TEST_F(EngineStart, WebAddressesOnlyAlsoAfterTheDevAddress) {
  const Json https = parse(R"({"url":"https://127.0.0.1:4100/"})");
  EXPECT_EQ(std::get<Url>(start({{"open --no-browser", https}}, false, false)).href(),
            "https://127.0.0.1:4100/");
  // The engine's own address is fine here. The scheme is checked after the development address has
  // replaced it, so that setting can't bring in another kind of address.
  env.set("VTL_DESKTOP_DEV_URL", "ws://localhost:5173/");
  auto result = start({{"open --no-browser", opened()}}, false, false);
  EXPECT_EQ(std::get<EngineFailure>(result).message,
            "The engine gave a ws: address, not http or https.");
}

TEST_F(EngineStart, UnreadableVersionFileIsReported) {
  fs::remove(dir / "Vortle.app/Contents/Resources/vtl/VERSION");
  // An empty status would otherwise be a conflict with another engine. The version that can't be
  // read is reported instead.
  auto result = start({{"status", Json::object()}});
  EXPECT_EQ(std::get<EngineFailure>(result).message, "No such file or directory");
  // The byte ff occurs nowhere in valid UTF-8.
  write_file(dir / "Vortle.app/Contents/Resources/vtl/VERSION", "1.2\xff");
  result = start({{"status", Json::object()}});
  EXPECT_EQ(std::get<EngineFailure>(result).message, "stream did not contain valid UTF-8");
  // A bare file name has no folders above it from which the Resources could be reached.
  EXPECT_EQ(bundle_engine("vtl").error(), "Could not locate Vortle's bundled version.");
}

TEST(DevUrl, ReplacesSchemeHostAndPortAndPassesThePath) {
  const Url engine = Url::parse("http://127.0.0.1:4100/app?x=1").value();
  // The engine's path and query stay, and the path of the development address travels in "then"; a
  // plain slash adds nothing, and its own query and fragment are dropped. In the last row the
  // space is encoded twice: parsing turns /a b into /a%20b, and as a query value the slash becomes
  // %2F and the percent sign %25, which gives %2Fa%2520b.
  const std::pair<const char*, const char*> cases[] = {
      {"http://localhost:5173/", "http://localhost:5173/app?x=1"},
      {"http://localhost:5173/games?q=1#f", "http://localhost:5173/app?x=1&then=%2Fgames"},
      {"https://dev.example/", "https://dev.example/app?x=1"},
      {"http://[::1]:8080/a b", "http://[::1]:8080/app?x=1&then=%2Fa%2520b"},
  };
  for (const auto& [dev, expected] : cases) {
    auto result = apply_dev_url(engine, dev);
    ASSERT_TRUE(result.ok()) << dev << ": " << result.error();
    EXPECT_EQ(result->href(), expected) << dev;
  }
  // With no query on the engine's address, "then" opens one with a question mark.
  auto plain = apply_dev_url(Url::parse("http://127.0.0.1:4100/").value(), "http://h:1/x");
  EXPECT_EQ(plain.value().href(), "http://h:1/?then=%2Fx");
  EXPECT_EQ(apply_dev_url(engine, "nope").error(), "VTL_DESKTOP_DEV_URL isn't an address: nope");
}

TEST_F(EngineStart, DevAddressAppliesAfterTheEngineAnswers) {
  env.set("VTL_DESKTOP_DEV_URL", "http://localhost:5173/games");
  auto result = start({{"open --no-browser", opened()}}, false, false);
  EXPECT_EQ(std::get<Url>(result).href(), "http://localhost:5173/?then=%2Fgames");
  // A setting that can't be parsed fails the start even though the engine has answered; an empty
  // one, below, counts as unset.
  env.set("VTL_DESKTOP_DEV_URL", "::");
  result = start({{"open --no-browser", opened()}}, false, false);
  EXPECT_EQ(std::get<EngineFailure>(result).message, "VTL_DESKTOP_DEV_URL isn't an address: ::");
  env.set("VTL_DESKTOP_DEV_URL", "");
  result = start({{"open --no-browser", opened()}}, false, false);
  EXPECT_EQ(std::get<Url>(result).href(), "http://127.0.0.1:4100/");
}

// show_main_window and retry_engine on the test double, with a tool that logs its runs.
class EngineStartThread : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script gives the same good reply to every command, so a stop succeeds too, and its log
    // shows which commands ran in which order.
    write_script(dir / "vtl", "echo \"$*\" >> '" + (dir / "args").string() +
                                  "'\necho '{\"ok\":true,\"result\":{\"data\":{\"url\":"
                                  "\"http://127.0.0.1:4321/\"}}}'\n");
    env.set("VTL_BIN", (dir / "vtl").string());
    env.set("VTL_HOME", (dir / "data").string());
  }
  // Runs the captured body on the test's own thread and then the tasks it posted to the app. Until
  // both are done the start counts as running and there is no new window.
  void run_start(size_t index) {
    starts.bodies.at(index)();
    app->run_pending();
  }

  ScopedEnv env;
  TempDir dir;
  std::shared_ptr<FakeApp> app = FakeApp::create();
  testing::CapturedEngineStarts starts;
};

TEST_F(EngineStartThread, OneStartAtATimeThenTheWindowIsBroughtBack) {
  show_main_window(app);
  // The first call has claimed the start but its body hasn't run, so this one finds the claim
  // taken and adds no second body.
  show_main_window(app);
  EXPECT_TRUE(ENGINE_START_RUNNING);
  ASSERT_EQ(starts.bodies.size(), 1u);
  run_start(0);
  EXPECT_FALSE(ENGINE_START_RUNNING);
  auto window = app->fake_window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->description().url.value, "http://127.0.0.1:4321/");
  EXPECT_EQ(read_file(dir / "args"), "open --no-browser --json\n");

  // From here the window exists: showing it again makes it visible without another start.
  ASSERT_TRUE(window->hide().ok());
  show_main_window(app);
  EXPECT_EQ(starts.bodies.size(), 1u);
  EXPECT_TRUE(window->is_visible().value());
}

TEST_F(EngineStartThread, RetryDestroysMainAndStopsFirst) {
  show_main_window(app);
  run_start(0);
  auto first = app->fake_window("main");
  retry_engine(app, true);
  retry_engine(app, false);  // a start is running: nothing more
  // The old window goes as soon as the retry is asked for, before its start has run.
  EXPECT_TRUE(first->destroyed());
  ASSERT_EQ(starts.bodies.size(), 2u);
  EXPECT_TRUE(ENGINE_START_RUNNING);
  run_start(1);
  // Holding the first window keeps its memory from being reused, so different pointers do mean
  // different windows.
  EXPECT_NE(app->fake_window("main"), first);
  // The first line is the first start; the stop and the open after it belong to the retry. The
  // refused second retry left no line.
  EXPECT_EQ(read_file(dir / "args"),
            "open --no-browser --json\nstop --no-start --json\nopen --no-browser --json\n");
}

TEST_F(EngineStartThread, ThreadThatCannotStartGivesUpTheClaim) {
  // Throws what std::thread throws when the system has no thread to give. The claim was taken
  // before that, and if it stayed, no later start could run.
  set_engine_thread_starter_for_testing([](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  ::testing::internal::CaptureStderr();
  show_main_window(app);
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(ENGINE_START_RUNNING);
}

TEST_F(EngineStartThread, RealThreadPostsTheOutcome) {
  // Goes back to real threads, so the outcome arrives at a time the test doesn't control.
  set_engine_thread_starter_for_testing(nullptr);
  show_main_window(app);
  // The window is made by a task posted to the app, so the wait has to run the app's tasks itself;
  // merely sleeping would never bring it.
  EXPECT_TRUE(testing::wait_until([&] {
    app->run_pending_for(50ms);
    return app->get_window("main") != nullptr;
  }));
  EXPECT_FALSE(ENGINE_START_RUNNING);
}

}  // namespace
}  // namespace vtl::desktop
