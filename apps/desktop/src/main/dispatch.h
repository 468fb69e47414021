// The command handler, the caller check and the web-permission handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <variant>
#include <vector>

#include "vtl/fw/app.h"
#include "vtl/json.h"
#include "vtl/result.h"
#include "vtl/tasks.h"

namespace vtl::desktop {

bool dispatch_command(fw::CommandCall call);
// The caller check of every shell command but game_tell: a view labelled "main" or
// "page-…" whose page has the engine's origin once an engine address is recorded. A
// command's page is the document that called (its address as the call carries it);
// otherwise the view's committed document.
Status require_trusted_page(const fw::WebViewPtr& webview);
Status require_trusted_page(const fw::WebViewPtr& webview, const Result<std::string>& address);
// game_tell's own check: the caller is a game view.
Status require_game_view(const fw::WebViewPtr& webview);
fw::PermissionDecision decide_permission(const fw::WebViewPtr& webview, int kind);

// ---- The command table ------------------------------------------------------------

// A command's answer: a JSON value (null for an action) or raw bytes.
using CommandValue = std::variant<Json, std::vector<uint8_t>>;
using CommandReplyTask = tasks::Task<Result<CommandValue>>;
// A command's body with its decoded arguments bound. A task command's body may wait
// (co_await) for blocking work without holding its worker; a main command's never does.
using CommandBody = std::function<CommandReplyTask()>;
// A body that answers without waiting.
CommandBody answer_now(std::function<Result<CommandValue>()> body);

struct CommandInput {
  const Args& args;
  const fw::WebViewPtr& webview;
  const fw::AppHandle& app;
};

struct CommandRow {
  enum class Runs { Main, Task };  // Task: decoded, checked and run on the task runtime
  enum class Check { TrustedPage, GameView };
  std::string_view name;
  Runs runs = Runs::Main;
  Check check = Check::TrustedPage;
  // Decodes the arguments in the row's order; the first failure is the answer.
  std::function<Result<CommandBody>(const CommandInput&)> decode;
};

// The commands dispatch_command answers.
const std::vector<CommandRow>& command_table();
// dispatch_command over another table.
bool dispatch_with(const std::vector<CommandRow>& table, fw::CommandCall call);

}  // namespace vtl::desktop
