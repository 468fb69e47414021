/*
 * Looks up a page's call by name in a table of rows, then decodes its arguments, checks the
 * caller, runs the row's body and answers through the call's responder. Both kinds of row go
 * through the coroutine run_call, so that order is the same for each. Rows marked Main finish
 * before dispatch_with returns, while rows marked Task are spawned on the task runtime and may
 * wait. The table is built once and then only read, so what belongs to one call is bound into the
 * body that decoding returns. The check for shell pages also decides web permissions.
 */
#include "src/main/dispatch.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "src/clipboard/clipboard.h"
#include "src/game_view/game_view.h"
#include "src/game_view/play_window.h"
#include "src/mac_install/cli_links.h"
#include "src/mac_notify/notify.h"
#include "src/main/address_rules.h"
#include "src/main/folders.h"
#include "src/main/main_window.h"
#include "src/main/on_main_thread.h"
#include "src/main/routes.h"
#include "src/main/shell_commands.h"
#include "vtl/tasks.h"
#include "vtl/url.h"

namespace vtl::desktop {

namespace {

// The same text answers a wrong label and a wrong origin, so the caller does not learn which of
// the two failed.
constexpr const char* kUntrustedCaller = "Only Vortle's page may use this.";

// The body is a parameter by value, so the coroutine's frame owns its copy and does not depend on
// the function object it was called through.
CommandReplyTask answer_of(std::function<Result<CommandValue>()> body) {
  co_return body();
}

// An action has nothing to return, so success becomes JSON null and a failure keeps its own error.
Result<CommandValue> reply_null(Status status) {
  if (!status.ok()) return std::move(status).take_error();
  return CommandValue(Json(nullptr));
}

Result<CommandValue> json_reply(Result<Json> value) {
  if (!value.ok()) return std::move(value).take_error();
  return CommandValue(std::move(value).value());
}

// The bytes travel as the second alternative of CommandValue, which makes respond send them with
// resolve_bytes instead of as JSON.
CommandReplyTask capture_reply(fw::WebViewPtr webview) {
  tasks::Task<Result<std::vector<uint8_t>>> capture = game_capture(std::move(webview));
  Result<std::vector<uint8_t>> jpeg = co_await capture;
  if (!jpeg.ok()) co_return std::move(jpeg).take_error();
  co_return CommandValue(std::move(jpeg).value());
}

// A body made of window operations: one visit of the main thread, where each runs inline
// and whence the page is answered, instead of a worker waiting for each in turn and then
// handing the reply back. Should the main thread be out of reach, the body runs on the
// worker and meets the framework's own errors.
CommandReplyTask on_main_thread_reply(fw::AppHandle app,
                                      std::function<Result<CommandValue>()> body) {
  // The body is passed without a move because the fallback below may still have to call it.
  auto visit = on_main_thread(app, body);
  std::optional<Result<CommandValue>> reply = co_await visit;
  // An empty optional means that the visit gave no reply at all. A reply that holds an error is
  // still a reply and is passed on without running the body twice.
  if (!reply) co_return body();
  co_return std::move(*reply);
}

// game_window: the address and its admission on the worker. Reaching or opening a window
// takes one visit of the main thread; a close or reload with no window open takes none.
CommandReplyTask game_window_reply(fw::AppHandle app, fw::WebViewPtr webview,
                                   PlayWindowRequest request) {
  // A refused request is answered from here, before the main thread is asked for anything.
  Result<PlayWindowTarget> target = admit_play_window(webview, request);
  if (!target.ok()) co_return std::move(target).take_error();
  // This comes after admission, so a refused request is an error even when there is no window it
  // could touch.
  if (nothing_to_reach(app, request, *target)) co_return CommandValue(Json(nullptr));
  // The target is moved into the closure here, so the check above has to be its last reader.
  auto reached = on_main_thread_reply(
      app, [app, webview, request, target = std::move(target).value()]() -> Result<CommandValue> {
        return reply_null(reach_play_window(app, webview, request, target));
      });
  Result<CommandValue> reply = co_await reached;
  co_return reply;
}

// Adapts a task that yields JSON to the table's reply type, so that a row can return such a task
// from its body directly.
CommandReplyTask json_reply_of(tasks::Task<Result<Json>> body) {
  Result<Json> value = co_await body;
  co_return json_reply(std::move(value));
}

// A row whose command takes no arguments.
CommandRow action(std::string_view name,
                  std::function<Status(const fw::WebViewPtr&, const fw::AppHandle&)> body) {
  return {name, CommandRow::Runs::Main, CommandRow::Check::TrustedPage,
          [body = std::move(body)](const CommandInput& in) -> Result<CommandBody> {
            // The body is copied, not moved, because the row stays in the static table and serves
            // later calls too. The view and the app are copied because CommandInput only holds
            // references to them.
            return answer_now([body, webview = in.webview, app = in.app] {
              return reply_null(body(webview, app));
            });
          }};
}

// A row whose command takes one text argument.
CommandRow text_action(
    std::string_view name, std::string_view key,
    std::function<Status(const fw::WebViewPtr&, const fw::AppHandle&, const std::string&)> body) {
  // The key is kept as a view for as long as the row exists, so it must refer to static storage,
  // as the string literals in the table do.
  return {name, CommandRow::Runs::Main, CommandRow::Check::TrustedPage,
          [key, body = std::move(body)](const CommandInput& in) -> Result<CommandBody> {
            Result<std::string> value = in.args.text(key);
            if (!value.ok()) return std::move(value).take_error();
            return answer_now(
                [body, webview = in.webview, app = in.app, value = std::move(value).value()] {
                  return reply_null(body(webview, app, value));
                });
          }};
}

// A second row with the same name would never be reached, since the lookup stops at the first
// match. A row marked Main must have a body that does not suspend, which answer_now provides; a
// body that waits belongs in a row marked Task.
std::vector<CommandRow> make_command_table() {
  using WebView = const fw::WebViewPtr&;
  using App = const fw::AppHandle&;
  return {
      {"set_zoom", CommandRow::Runs::Main, CommandRow::Check::TrustedPage,
       [](const CommandInput& in) -> Result<CommandBody> {
         Result<uint32_t> percent = in.args.u32("percent");
         if (!percent.ok()) return std::move(percent).take_error();
         return answer_now([app = in.app, percent = *percent]() -> Result<CommandValue> {
           // The value that set_zoom returns goes back to the page, whereas the other Main rows
           // answer null.
           return CommandValue(Json(set_zoom(app, percent)));
         });
       }},
      {"set_badge", CommandRow::Runs::Main, CommandRow::Check::TrustedPage,
       [](const CommandInput& in) -> Result<CommandBody> {
         Result<uint32_t> count = in.args.u32("count");
         if (!count.ok()) return std::move(count).take_error();
         return answer_now([webview = in.webview, count = *count] {
           return reply_null(set_badge(webview, count));
         });
       }},
      text_action(
          "set_app_icon", "icon",
          [](WebView, App app, const std::string& icon) { return set_app_icon(app, icon); }),
      text_action("set_appearance", "appearance",
                  [](WebView, App app, const std::string& appearance) {
                    return set_appearance(app, appearance);
                  }),
      action("focus_window", [](WebView webview, App) { return focus_window(webview); }),
      action("request_attention", [](WebView webview, App) { return request_attention(webview); }),
      text_action("open_terminal", "command",
                  [](WebView, App, const std::string& command) { return open_terminal(command); }),
      action("open_notification_settings",
             [](WebView, App) { return open_notification_settings(); }),
      action("relaunch_desktop", [](WebView, App app) { return relaunch_desktop(app); }),
      {"game_place", CommandRow::Runs::Main, CommandRow::Check::TrustedPage,
       [](const CommandInput& in) -> Result<CommandBody> {
         GamePlacement p;
         Result<std::string> url = in.args.text("url");
         if (!url.ok()) return std::move(url).take_error();
         p.url = std::move(url).value();
         Result<uint32_t> reload = in.args.u32("reload");
         if (!reload.ok()) return std::move(reload).take_error();
         p.reload = *reload;
         // Each pair joins an argument's key to the address of its field in p, so one loop fills
         // all four. They are read in the order x, y, width, height: if both y and width are bad,
         // the page gets the error for y.
         for (auto [key, field] : {std::pair{"x", &p.x}, std::pair{"y", &p.y},
                                   std::pair{"width", &p.width}, std::pair{"height", &p.height}}) {
           Result<double> number = in.args.number(key);
           if (!number.ok()) return std::move(number).take_error();
           *field = *number;
         }
         Result<bool> visible = in.args.boolean("visible");
         if (!visible.ok()) return std::move(visible).take_error();
         p.visible = *visible;
         // The placement may be moved only here, once the loop has finished writing through its
         // pointers into p.
         return answer_now([webview = in.webview, p = std::move(p)] {
           return reply_null(place_game_view(webview, p));
         });
       }},
      action("game_remove", [](WebView webview, App) { return game_remove(webview); }),
      {"game_post", CommandRow::Runs::Main, CommandRow::Check::TrustedPage,
       [](const CommandInput& in) -> Result<CommandBody> {
         Result<Json> message = in.args.any("message");
         if (!message.ok()) return std::move(message).take_error();
         return answer_now([webview = in.webview, message = std::move(message).value()] {
           return reply_null(game_post(webview, message));
         });
       }},
      {"game_tell", CommandRow::Runs::Main, CommandRow::Check::GameView,
       [](const CommandInput& in) -> Result<CommandBody> {
         Result<Json> message = in.args.any("message");
         if (!message.ok()) return std::move(message).take_error();
         // This row carries the GameView check, so run_call admits it by a "game-" label, and the
         // "main" view is refused.
         return answer_now([webview = in.webview, message = std::move(message).value()] {
           return reply_null(game_tell(webview, message));
         });
       }},
      {"game_fullscreen", CommandRow::Runs::Main, CommandRow::Check::TrustedPage,
       [](const CommandInput& in) -> Result<CommandBody> {
         Result<bool> on = in.args.boolean("on");
         if (!on.ok()) return std::move(on).take_error();
         return answer_now(
             [webview = in.webview, on = *on] { return reply_null(game_fullscreen(webview, on)); });
       }},
      {"game_window", CommandRow::Runs::Task, CommandRow::Check::TrustedPage,
       [](const CommandInput& in) -> Result<CommandBody> {
         Result<std::string> url = in.args.text("url");
         if (!url.ok()) return std::move(url).take_error();
         Result<std::string> title = in.args.text("title");
         if (!title.ok()) return std::move(title).take_error();
         Result<bool> close = in.args.boolean("close");
         if (!close.ok()) return std::move(close).take_error();
         Result<std::optional<bool>> reload = in.args.optional_boolean("reload");
         if (!reload.ok()) return std::move(reload).take_error();
         Result<std::optional<double>> width = in.args.optional_number("width");
         if (!width.ok()) return std::move(width).take_error();
         Result<std::optional<double>> height = in.args.optional_number("height");
         if (!height.ok()) return std::move(height).take_error();
         // The fields are filled by position, and width and height have the same type, so swapping
         // them would still compile. The last three stay optional, which keeps an absent reload
         // distinct from false and an absent size distinct from zero.
         PlayWindowRequest request{*url, *title, *close, *reload, *width, *height};
         return CommandBody([webview = in.webview, app = in.app, request = std::move(request)] {
           return game_window_reply(app, webview, request);
         });
       }},
      {"game_capture", CommandRow::Runs::Task, CommandRow::Check::TrustedPage,
       [](const CommandInput& in) -> Result<CommandBody> {
         return CommandBody([webview = in.webview] { return capture_reply(webview); });
       }},
      {"notify_run", CommandRow::Runs::Task, CommandRow::Check::TrustedPage,
       [](const CommandInput& in) -> Result<CommandBody> {
         NotificationRequest request;
         // The same pattern as in game_place: each pointer leads into request, which is moved into
         // the body only after the loop.
         for (auto [key, field] :
              {std::pair{"title", &request.title}, std::pair{"body", &request.body},
               std::pair{"route", &request.route}, std::pair{"tag", &request.tag}}) {
           Result<std::string> text = in.args.text(key);
           if (!text.ok()) return std::move(text).take_error();
           *field = std::move(text).value();
         }
         return CommandBody(
             [request = std::move(request)] { return json_reply_of(notify_run(request)); });
       }},
      {"notification_permission", CommandRow::Runs::Task, CommandRow::Check::TrustedPage,
       [](const CommandInput& in) -> Result<CommandBody> {
         Result<std::optional<bool>> prompt = in.args.optional_boolean("prompt");
         if (!prompt.ok()) return std::move(prompt).take_error();
         // A call that leaves prompt out is treated as if it had passed false.
         return CommandBody([prompt = prompt->value_or(false)] {
           return json_reply_of(notification_permission(prompt));
         });
       }},
      {"read_clipboard_files", CommandRow::Runs::Task, CommandRow::Check::TrustedPage,
       [](const CommandInput& in) -> Result<CommandBody> {
         return CommandBody([webview = in.webview, app = in.app] {
           return json_reply_of(read_clipboard_files(webview, app));
         });
       }},
      {"install_cli", CommandRow::Runs::Task, CommandRow::Check::TrustedPage,
       [](const CommandInput& in) -> Result<CommandBody> {
         return CommandBody([app = in.app] { return json_reply_of(install_cli(app)); });
       }},
      {"pick_folder", CommandRow::Runs::Task, CommandRow::Check::TrustedPage,
       [](const CommandInput& in) -> Result<CommandBody> {
         Result<std::optional<std::string>> initial = in.args.optional_text("initial");
         if (!initial.ok()) return std::move(initial).take_error();
         return CommandBody([initial = *initial] { return json_reply_of(pick_folder(initial)); });
       }},
      {"pick_folders", CommandRow::Runs::Task, CommandRow::Check::TrustedPage,
       [](const CommandInput& in) -> Result<CommandBody> {
         Result<std::optional<std::string>> initial = in.args.optional_text("initial");
         if (!initial.ok()) return std::move(initial).take_error();
         return CommandBody([initial = *initial] { return json_reply_of(pick_folders(initial)); });
       }},
  };
}

// The variant has two alternatives, so a value that is not JSON must be bytes. With a third
// alternative, std::get below would throw for it.
void respond(const fw::Responder& responder, const Result<CommandValue>& result) {
  if (!result.ok()) {
    responder.reject(result.error());
  } else if (const Json* json = std::get_if<Json>(&result.value())) {
    responder.resolve(*json);
  } else {
    responder.resolve_bytes(std::get<std::vector<uint8_t>>(result.value()));
  }
}

// The calling document's address; a call that names none (no document) has none.
Result<std::string> caller_address(const fw::CommandCall& call) {
  // An error is returned instead of an empty string so that require_trusted_page refuses with this
  // text, whether or not an engine address is recorded.
  if (call.caller_url.empty()) return make_error("The calling page has no address");
  return call.caller_url;
}

// Decode, check, run: an argument error wins over a refused caller.
tasks::Task<void> run_call(CommandRow row, fw::CommandCall call) {
  // Declared outside the block so that the task outlives it, while the arguments, the decoded body
  // and the app handle are released before any waiting begins.
  std::optional<CommandReplyTask> reply;
  {
    // Read, and let go of, on the thread that runs the call: a worker for a task command.
    call.read_args();
    const Json object = std::move(call.args);
    // A call that carries bytes gives Args no object, but its args_error is still handed over.
    // Args gets a pointer to the local object and so must not be used beyond this block.
    Args args(row.name, call.bytes ? nullptr : &object, call.args_error);
    fw::AppHandle app = call.webview->app();
    // Decoding runs before the caller is checked, so a row's decode may only read and bind
    // arguments. Whatever has an effect belongs in the body.
    Result<CommandBody> body = row.decode(CommandInput{args, call.webview, app});
    if (!body.ok()) {
      call.responder.reject(body.error());
      co_return;
    }
    // The address comes from the call and not from the view, because the view may already show
    // another document when a worker gets here.
    Status allowed = row.check == CommandRow::Check::GameView
                         ? require_game_view(call.webview)
                         : require_trusted_page(call.webview, caller_address(call));
    if (!allowed.ok()) {
      call.responder.reject(allowed.error());
      co_return;
    }
    // Calling the body creates the task, and the body itself ends with this block. Coroutines used
    // as bodies therefore take their parameters by value, as game_window_reply and capture_reply
    // do.
    reply.emplace((*body)());
  }
  CommandReplyTask& pending = *reply;
  Result<CommandValue> result = co_await pending;
  respond(call.responder, result);
}

// Runs `call` and keeps what it throws in `thrown` instead of reporting it.
tasks::Task<void> keep_thrown(tasks::Task<void> call, std::shared_ptr<std::exception_ptr> thrown) {
  // The slot is shared between this coroutine and dispatch_with, so it stays valid whichever of
  // them ends first.
  try {
    co_await call;
  } catch (...) {
    *thrown = std::current_exception();
  }
}

}  // namespace

// Each call of the returned function makes a new task with its own copy of the body, so the
// function may be destroyed before the task is awaited, as happens in run_call.
CommandBody answer_now(std::function<Result<CommandValue>()> body) {
  return [body = std::move(body)] { return answer_of(body); };
}

const std::vector<CommandRow>& command_table() {
  // A local static is initialised once even when threads race to it. The table is const
  // afterwards, so workers can read it without a lock.
  static const std::vector<CommandRow> table = make_command_table();
  return table;
}

// False means that no row has this name and nothing was answered. A bad argument or a refused
// caller still gives true, because the call has then been taken over and rejected.
bool dispatch_with(const std::vector<CommandRow>& table, fw::CommandCall call) {
  for (const CommandRow& row : table) {
    if (row.name != call.name) continue;
    if (row.runs == CommandRow::Runs::Task) {
      // The row is copied into the coroutine, so a task that is still running does not depend on
      // the caller's table.
      tasks::Runtime::global().spawn(run_call(row, std::move(call)));
    } else {
      // Never waits, so the call is done here; what it throws goes on to the framework,
      // which answers it as it answers any handler that throws.
      auto thrown = std::make_shared<std::exception_ptr>();
      tasks::start_detached(keep_thrown(run_call(row, std::move(call)), thrown));
      // Reading the slot straight away works only because a Main body does not suspend. Something
      // thrown after a wait would reach the slot too late to be seen here.
      if (*thrown) std::rethrow_exception(*thrown);
    }
    return true;
  }
  return false;
}

bool dispatch_command(fw::CommandCall call) {
  return dispatch_with(command_table(), std::move(call));
}

// For callers that have no command call in hand, such as decide_permission and the drag handler:
// the view is judged by the address it reports now.
Status require_trusted_page(const fw::WebViewPtr& webview) {
  return require_trusted_page(webview, webview->url());
}

Status require_trusted_page(const fw::WebViewPtr& webview, const Result<std::string>& address) {
  std::string label = webview->label();
  // The label is tested before anything else: "main" and "page-2" go on to the address, while
  // "game-1" is refused whatever it shows.
  if (label != "main" && !label.starts_with("page-")) return make_error(kUntrustedCaller);
  if (!address.ok()) return make_error(address.error());
  std::optional<Url> engine = engine_url();
  // Until an engine address is recorded there is no origin to compare with, so the label and the
  // presence of an address decide.
  if (!engine) return ok_status();
  Result<Url> page = Url::parse(*address);
  // An address that does not parse falls through to the same refusal as one of another origin.
  if (page.ok() && is_same_origin(*page, *engine)) return ok_status();
  return make_error(kUntrustedCaller);
}

// Only the label counts here and no address is compared: "game-7" passes, "page-1" gets the error.
Status require_game_view(const fw::WebViewPtr& webview) {
  if (webview->label().starts_with("game-")) return ok_status();
  return make_error("Only a game's view tells its page.");
}

// The answer is never a denial. Notifications are granted to a page that passes the check, and
// every other combination of kind and caller gets Prompt.
fw::PermissionDecision decide_permission(const fw::WebViewPtr& webview, int kind) {
  if (kind == fw::kPermissionNotifications && require_trusted_page(webview).ok()) {
    return fw::PermissionDecision::Grant;
  }
  return fw::PermissionDecision::Prompt;
}

}  // namespace vtl::desktop
