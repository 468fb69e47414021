/*
 * Finds the engine's command-line tool, starts or reuses an engine through it and delivers the
 * result to the main window. show_main_window and retry_engine first claim ENGINE_START_RUNNING,
 * so only one start runs at a time. The start then works on its own thread, because its calls to
 * the tool block, and posts its outcome to the main thread. With a packaged tool, the engine's
 * status is first compared with the bundle, which leads to reuse, a stop or a conflict. The
 * smoke-mode helpers stand apart from this path.
 */
#include "src/main/engine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "src/mac_install/bundle.h"
#include "src/main/data_folder.h"
#include "src/main/main_window.h"
#include "vtl/files.h"
#include "vtl/process.h"

namespace vtl::desktop {

namespace fs = std::filesystem;

// Claimed before a start begins. spawn_engine_start clears it when the thread cannot be created,
// since a later attempt would otherwise be turned away.
std::atomic<bool> ENGINE_START_RUNNING{false};

namespace {

// Empty in normal use, which makes spawn_engine_start create a detached thread.
std::function<void(std::function<void()>)> engine_thread_starter;

struct ConflictText {
  const char* english;
  const char* chinese;
};
// clang-format off
constexpr ConflictText kActiveWork = {
    "Another Vortle engine still has active work running in this data folder. Wait for it to "
    "finish and try again, or stop it to launch this app.",
    "另一个 Vortle 引擎正在此数据目录执行任务。可等待任务完成后重试，或直接停止旧引擎并启动当前应用。"};
constexpr ConflictText kCouldNotStop = {
    "Another Vortle engine is using this data folder and could not be stopped automatically. "
    "Stop it to launch this app, or try again.",
    "另一个 Vortle 引擎正在使用此数据目录，且未能自动停止。请点击下方按钮停止旧引擎并启动，或稍后重试。"};
constexpr ConflictText kOtherEngine = {
    "Another Vortle engine (such as a CLI or dev instance) is using this data folder. Stop it to "
    "launch this app, or stop it there and try again.",
    "另一个 Vortle 引擎（如命令行或开发版实例）正在使用此数据目录。可直接停止它并启动当前应用，或在另一端停止后重试。"};
// clang-format on

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A variable read as Unicode text: a value that is not UTF-8 counts as unset.
std::optional<std::string> unicode_env(const char* name) {
  auto value = env(name);
  if (value && !process::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// An empty VTL_BIN counts as unset, in line with find_cli_for.
bool vtl_bin_set() {
  auto bin = env("VTL_BIN");
  return bin && !bin->empty();
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<std::string> text_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A number stored as signed is accepted when it is not negative. So 3 gives 3, while -1, 1.5 and
// "3" give none.
std::optional<uint64_t> unsigned_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<uint64_t>();
  if (found->is_number_integer() && found->get<int64_t>() >= 0) {
    return static_cast<uint64_t>(found->get<int64_t>());
  }
  return std::nullopt;
}

// A missing count is taken as no work here, whereas decide_engine does not call an engine idle
// without jobsRunning.
bool has_active_work(const Json& status) {
  auto jobs = unsigned_member(status, "jobsRunning");
  auto processes = unsigned_member(status, "processesRunning");
  return (jobs && *jobs > 0) || (processes && *processes > 0);
}

// The whole regular file as text, or the system's error text.
Result<std::string> read_text(const fs::path& path) {
  auto text = files::read_regular_file(path);
  if (!text.ok()) return text;
  if (!process::is_valid_utf8(*text)) return Error{"stream did not contain valid UTF-8"};
  return text;
}

// Only a web address is the engine's UI: a file, script or shell address would show
// or run what the tool chose in the main window.
std::optional<EngineFailure> non_web_address(const Url& url) {
  const std::string scheme = url.scheme();
  if (scheme == "http" || scheme == "https") return std::nullopt;
  return EngineFailure{"The engine gave a " + scheme + ": address, not http or https.", false};
}

bool claim_engine_start() {
  // Comparing and setting in one atomic step lets exactly one of several simultaneous callers win.
  bool expected = false;
  return ENGINE_START_RUNNING.compare_exchange_strong(expected, true);
}

}  // namespace

bool is_smoke_mode() {
  return unicode_env("VTL_DESKTOP_SMOKE") == "1";
}

// Accepts decimal digits with one optional leading plus: "+250" gives 250 and "0" gives 0, while
// an empty text, "-5" or "12x" gives the default of 500.
uint64_t smoke_hold_millis(const std::optional<std::string>& value) {
  constexpr uint64_t kDefault = 500;
  if (!value) return kDefault;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return kDefault;
  uint64_t millis = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefault;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a digit of 5
    // still fits exactly, while a 6 would exceed the maximum and gives the default.
    if (millis > (UINT64_MAX - digit) / 10) return kDefault;
    millis = millis * 10 + digit;
  }
  return millis;
}

// Blocks the calling thread for the whole hold and then ends the app with code 0.
void smoke_hold(const fw::AppHandle& app) {
  uint64_t remaining = smoke_hold_millis(unicode_env("VTL_DESKTOP_SMOKE_HOLD"));
  // In slices of a day, so that very long holds do not overflow the clock's range.
  constexpr uint64_t kSlice = 24ull * 60 * 60 * 1000;
  while (remaining > 0) {
    // A hold of 90000000 ms sleeps for 86400000 ms and then for the remaining 3600000 ms.
    uint64_t slice = std::min(remaining, kSlice);
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    remaining -= slice;
  }
  app->exit(0);
}

std::string find_cli_for(const std::optional<fs::path>& executable) {
  // An explicit VTL_BIN wins and is returned without checking that the file exists.
  if (auto bin = env("VTL_BIN"); bin && !bin->empty()) return *bin;
  if (executable) {
    std::error_code ec;
    // Links are resolved first, so the candidates are sought beside the real executable. From a
    // folder /r/x/y/z the last candidate is /r/bin/vtl.
    fs::path resolved = fs::canonical(*executable, ec);
    if (!ec && resolved.has_parent_path()) {
      fs::path folder = resolved.parent_path();
      for (const char* candidate : {"vtl", "bin/vtl", "../../../bin/vtl"}) {
        if (is_file(folder / candidate)) return (folder / candidate).string();
      }
    }
  }
  if (auto home = env("HOME")) {
    fs::path local = fs::path(*home) / ".local/bin/vtl";
    if (is_file(local)) return local.string();
  }
  // With no file found, the bare name is returned, so this function never reports a failure
  // itself.
  return "vtl";
}

std::string find_cli() {
  return find_cli_for(process::current_executable());
}

Result<Json> call_engine_with(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> full = args;
  full.push_back("--json");
  auto run = process::run(tool, full);
  if (!run.ok()) return Error{"Could not run " + tool + ": " + run.error()};
  auto reply = json::parse(run->out);
  // Output that is not JSON makes the tool's error stream the message, trimmed and forced into
  // valid text.
  if (!reply.ok()) return Error{process::trim(process::lossy_utf8(run->err))};
  const Json& doc = *reply;
  if (doc.is_object()) {
    auto ok = doc.find("ok");
    if (ok != doc.end() && ok->is_boolean() && ok->get<bool>()) {
      auto result = doc.find("result");
      // An "ok" reply without a result object, or without data in it, is a success with null, not
      // an error.
      if (result == doc.end() || !result->is_object()) return Json(nullptr);
      auto data = result->find("data");
      return data == result->end() ? Json(nullptr) : *data;
    }
    auto error = doc.find("error");
    if (error != doc.end()) {
      if (auto message = text_member(*error, "message")) return Error{*message};
    }
  }
  return Error{"The engine refused."};
}

Result<Json> call_engine(const std::vector<std::string>& args) {
  return call_engine_with(find_cli(), args);
}

// Reuse needs both the same runtime path and the same version. Stop needs an idle engine that
// names its runtime and differs from the bundle: another version with jobsRunning 0 gives Stop,
// with 1 it gives Conflict.
EngineDecision decide_engine(const Json& status, const BundleEngine& bundle) {
  auto runtime = text_member(status, "desktopRuntime");
  auto version = text_member(status, "engineVersion");
  bool same_runtime = runtime && is_same_path(*runtime, bundle.runtime);
  if (same_runtime && version == bundle.version) return EngineDecision::Reuse;
  auto jobs = unsigned_member(status, "jobsRunning");
  auto processes = unsigned_member(status, "processesRunning");
  // A missing jobsRunning is not equal to 0 and so counts as busy, while a missing
  // processesRunning counts as none.
  bool idle = jobs == 0u && !(processes && *processes > 0);
  bool other_copy = (version && *version != bundle.version) || !same_runtime;
  if (idle && runtime && !runtime->empty() && other_copy) return EngineDecision::Stop;
  return EngineDecision::Conflict;
}

std::string conflict_message(const Json& status, bool chinese) {
  const ConflictText* text = &kOtherEngine;
  // Active work is tested first, so it is named even when the engine also reports a runtime.
  if (has_active_work(status)) {
    text = &kActiveWork;
  } else if (auto runtime = text_member(status, "desktopRuntime"); runtime && !runtime->empty()) {
    text = &kCouldNotStop;
  }
  return chinese ? text->chinese : text->english;
}

// A tool at A/MacOS/vtl leads to A/Resources/vtl, where VERSION is read and "node" is taken as the
// runtime path. A path with too few parents is an error.
Result<BundleEngine> bundle_engine(const fs::path& packaged_tool) {
  fs::path macos = packaged_tool.parent_path();
  if (macos.empty() || macos.parent_path().empty()) {
    return Error{"Could not locate Vortle's bundled version."};
  }
  fs::path folder = macos.parent_path() / "Resources" / "vtl";
  auto version = read_text(folder / "VERSION");
  if (!version.ok()) return Error{version.error()};
  return BundleEngine{folder / "node", process::trim(*version)};
}

// Takes the scheme, host and port from the development address and keeps the rest of the engine's.
// A path such as "/lab" is added as the query pair "then", and "/" adds nothing.
Result<Url> apply_dev_url(Url engine, std::string_view dev_value) {
  auto dev = Url::parse(dev_value);
  if (!dev.ok()) {
    return Error{"VTL_DESKTOP_DEV_URL isn't an address: " + std::string(dev_value)};
  }
  (void)engine.set_protocol(dev->scheme());
  if (auto host = engine.set_hostname(dev->hostname()); !host.ok()) return Error{host.error()};
  (void)engine.set_port(dev->port());
  if (dev->pathname() != "/") append_query_pair(engine, "then", dev->pathname());
  return engine;
}

std::variant<Url, EngineFailure> run_engine_start(bool stop_first, const EngineCall& call,
                                                  const std::optional<fs::path>& packaged) {
  // The result is ignored because the status call below shows what is still running.
  if (stop_first) (void)call({"stop", "--no-start"});
  if (packaged) {
    auto status = call({"status"});
    if (!status.ok()) return EngineFailure{status.error(), false};
    auto bundle = bundle_engine(*packaged);
    if (!bundle.ok()) return EngineFailure{bundle.error(), false};
    bool conflict = false;
    switch (decide_engine(*status, *bundle)) {
      case EngineDecision::Reuse:
        break;
      case EngineDecision::Stop:
        // A failed stop is a conflict only while some engine still answers.
        if (!call({"stop", "--no-start"}).ok()) conflict = call({"status", "--no-start"}).ok();
        break;
      case EngineDecision::Conflict:
        conflict = true;
        break;
    }
    // The true flag sets a conflict apart from the other failures here, which carry false.
    if (conflict) return EngineFailure{conflict_message(*status, ui_language()), true};
  }
  auto opened = call({"open", "--no-browser"});
  if (!opened.ok()) return EngineFailure{opened.error(), false};
  auto address = text_member(*opened, "url");
  std::optional<Url> url;
  if (address) {
    if (auto parsed = Url::parse(*address); parsed.ok()) url = std::move(parsed).value();
  }
  if (!url) return EngineFailure{"The engine gave no address.", false};
  if (auto refused = non_web_address(*url)) return *refused;
  if (auto dev = unicode_env("VTL_DESKTOP_DEV_URL"); dev && !dev->empty()) {
    auto changed = apply_dev_url(*url, *dev);
    if (!changed.ok()) return EngineFailure{changed.error(), false};
    url = std::move(changed).value();
    // Checked again because the development address may have replaced the scheme.
    if (auto refused = non_web_address(*url)) return *refused;
  }
  return *url;
}

void start_engine(EngineStartJob job) {
  std::optional<fs::path> packaged;
  // With VTL_BIN set, packaged stays empty and run_engine_start skips the comparison with the
  // bundle.
  if (!vtl_bin_set()) packaged = locate_packaged_cli();
  EngineStartOutcome outcome{job.app, run_engine_start(job.stop_first, call_engine, packaged)};
  // Read here, off the main thread, for the main window about to be made.
  outcome.settings = read_ui_settings();
  // Once the event loop has ended the outcome is dropped.
  (void)job.app->run_on_main_thread([outcome]() mutable { open_main_window(std::move(outcome)); });
}

// The caller must already hold the claim on ENGINE_START_RUNNING, because a failure here releases
// it.
bool spawn_engine_start(EngineStartJob job) {
  auto body = [job]() mutable { start_engine(std::move(job)); };
  try {
    if (engine_thread_starter) {
      engine_thread_starter(body);
    } else {
      std::thread(body).detach();
    }
    return true;
  } catch (const std::exception& e) {
    ENGINE_START_RUNNING.store(false);
    std::fprintf(stderr, "Could not start the engine: %s\n", e.what());
    return false;
  }
}

void show_main_window(const fw::AppHandle& app) {
  if (auto main = app->get_window("main")) {
    bring_to_front(main);
    return;
  }
  // The running start will create the window when it ends.
  if (!claim_engine_start()) return;
  spawn_engine_start({app, false});
}

void retry_engine(const fw::AppHandle& app, bool stop_first) {
  // The claim comes before the window is destroyed, so a retry during a running start leaves the
  // window alone.
  if (!claim_engine_start()) return;
  // Destroyed outright: a close request would only hide it.
  if (auto main = app->get_window("main")) (void)main->destroy();
  spawn_engine_start({app, stop_first});
}

// An empty function restores real threads. A starter that throws a std::exception is handled like
// a thread that could not be created.
void set_engine_thread_starter_for_testing(std::function<void(std::function<void()>)> starter) {
  engine_thread_starter = std::move(starter);
}

}  // namespace vtl::desktop
