// The page bridge's side in the application: calls arrive as user messages from the
// web process extension (src/extension) of the calling view's main frame; each is
// checked against the access table, then answered by the framework's window commands
// or the application's command handler.
#include <string>

#include "backend.h"
#include "main_thread.h"
#include "vtl/encoding.h"
#include "vtl/json.h"

namespace vtl::fw::gtk {

// Marks elements with data-vtl-drag-region as the window's title bar.
const char* const kDragRegionScript = R"JS((function () {
  'use strict';
  function region(event) {
    return event.target instanceof Element && event.target.closest('[data-vtl-drag-region]');
  }
  function call(command) {
    const bridge = window.__VTL_BRIDGE__;
    if (bridge) bridge.invoke(command, {}).catch(function () {});
  }
  document.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || !region(event)) return;
    event.preventDefault();
    call(event.detail === 2 ? 'plugin:window|internal_toggle_maximize'
                            : 'plugin:window|start_dragging');
  });
})();)JS";

namespace {

// A reply is its kind's digit followed by its text, in one string: JSON text (0), base64
// bytes (1), an error text (2). Kind 3, JSON text with null in place of each byte string,
// comes with the byte strings and their places: the web process turns them into base64
// texts there.
enum ReplyKind : char { kReplyJson = '0', kReplyBytes = '1', kReplyError = '2', kReplyWithBytes = '3' };

// Owns `data` until GLib lets go of the bytes.
template <class T>
GBytes* bytes_owning(T data, size_t size) {
  auto* owned = new T(std::move(data));
  return g_bytes_new_with_free_func(owned->data(), size,
                                    [](gpointer p) { delete static_cast<T*>(p); }, owned);
}

// A text known to be UTF-8 without a nul (the JSON writer's text, base64): handed over
// as it is, neither checked again nor copied.
GVariant* checked_string(std::string text) {
  // A GVariant string is its bytes and the terminating nul, which c_str() provides.
  size_t size = text.size() + 1;
  GBytes* bytes = bytes_owning(std::move(text), size);
  GVariant* variant = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return variant;
}

std::string with_kind(char kind, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  out += kind;
  out += text;
  return out;
}

// The JSON writer's text behind its kind's digit, written there rather than copied.
std::string json_with_kind(char kind, const Json& value) {
  std::string out(1, kind);
  json::append_compact(value, out);
  return out;
}

// A text that is not UTF-8 makes no reply at all: the page is told of a malformed one.
GVariant* error_reply(const std::string& message) {
  const char* text = message.c_str();  // up to a nul, as the page's string would end
  if (!g_utf8_validate(text, -1, nullptr)) return nullptr;
  return checked_string(with_kind(kReplyError, text));
}

void send_reply(WebKitUserMessage* message, GVariant* params) {
  webkit_user_message_send_reply(message, webkit_user_message_new("vtl.reply", params));
}

// (s kind and JSON text, a(asay) places and bytes), the bytes not copied.
GVariant* reply_with_bytes(const Json& value, std::vector<ByteString> strings) {
  GVariantBuilder places;
  g_variant_builder_init(&places, G_VARIANT_TYPE("a(asay)"));
  for (ByteString& string : strings) {
    GVariantBuilder path;
    g_variant_builder_init(&path, G_VARIANT_TYPE_STRING_ARRAY);
    for (const std::string& step : string.path) {
      g_variant_builder_add_value(&path, checked_string(step));
    }
    size_t size = string.bytes.size();
    GBytes* bytes = bytes_owning(std::move(string.bytes), size);
    GVariant* items[] = {g_variant_builder_end(&path),
                         g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE)};
    g_bytes_unref(bytes);
    g_variant_builder_add_value(&places, g_variant_new_tuple(items, 2));
  }
  GVariant* items[] = {checked_string(json_with_kind(kReplyWithBytes, value)),
                       g_variant_builder_end(&places)};
  return g_variant_new_tuple(items, 2);
}

// Delivers one reply on the main thread, whatever thread answers.
class BridgeSink : public Responder::Sink {
 public:
  BridgeSink(WebKitUserMessage* message, std::string command)
      : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))), command_(std::move(command)) {}
  ~BridgeSink() override {
    // The responder answers a dropped call itself; this is the last line of defence.
    if (message_.load()) error("Command " + command_ + " was not answered");
  }
  void json(Json value) override {
    std::vector<ByteString> strings = take_byte_strings(value);
    deliver(strings.empty() ? checked_string(json_with_kind(kReplyJson, value))
                            : reply_with_bytes(value, std::move(strings)));
  }
  void bytes(std::vector<uint8_t> data) override {
    deliver(checked_string(with_kind(kReplyBytes, encode_base64(data))));
  }
  void error(std::string message) override { deliver(error_reply(message)); }

 private:
  void deliver(GVariant* params) {
    if (params) g_variant_ref_sink(params);
    WebKitUserMessage* message = message_.exchange(nullptr);
    if (!message) {
      if (params) g_variant_unref(params);
      return;
    }
    auto send = [message, params] {
      send_reply(message, params);
      if (params) g_variant_unref(params);
      g_object_unref(message);
    };
    if (MainThread::is_current()) {
      send();
    } else if (!MainThread::post(std::move(send)).ok()) {
      // The loop has ended; the page is going away with it.
    }
  }

  std::atomic<WebKitUserMessage*> message_;
  std::string command_;
};

bool is_window_command(std::string_view name) {
  return name.starts_with("plugin:window|");
}

void window_command(GtkView& view, CommandCall& call) {
  call.read_args();
  const Responder& responder = call.responder;
  auto app = std::static_pointer_cast<GtkApp>(view.app());
  std::shared_ptr<GtkWin> window;
  if (call.args.is_object() && call.args.contains("label") && call.args["label"].is_string()) {
    std::string label = call.args["label"].get<std::string>();
    window = app ? app->gtk_window(label) : nullptr;
    if (!window) {
      responder.reject("window not found: " + label);
      return;
    }
  } else {
    window = std::dynamic_pointer_cast<GtkWin>(view.window());
  }
  if (!window || !window->native()) {
    responder.reject("window not found");
    return;
  }
  std::string_view action = std::string_view(call.name).substr(sizeof("plugin:window|") - 1);
  if (action == "close") {
    responder.reply(window->close());
  } else if (action == "minimize") {
    responder.reply(window->minimize());
  } else if (action == "toggle_maximize" || action == "internal_toggle_maximize") {
    auto maximized = window->is_maximized();
    if (!maximized.ok()) {
      responder.reject(maximized.error());
      return;
    }
    responder.reply(*maximized ? window->unmaximize() : window->maximize());
  } else if (action == "is_maximized") {
    auto maximized = window->is_maximized();
    if (maximized.ok()) {
      responder.resolve(*maximized);
    } else {
      responder.reject(maximized.error());
    }
  } else if (action == "start_dragging") {
    // The move follows the button press that led to this call.
    if (!view.last_press) {
      responder.reject("no pointer press to drag the window with");
      return;
    }
    gtk_window_begin_move_drag(window->native(), static_cast<gint>(view.last_press->button),
                               view.last_press->x_root, view.last_press->y_root,
                               view.last_press->time);
    responder.resolve(nullptr);
  } else {
    responder.reject("Command " + call.name + " not found");
  }
}

// The text up to the next line feed, and `rest` moved past it; the whole rest when there
// is none.
std::string_view take_line(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

void handle_invoke(GtkView& view, WebKitUserMessage* message) {
  // "caller\nargs\ncommand" for a call with arguments, ("caller\ncommand", body) for one
  // with a body: the command last, as the only part that may hold a line feed.
  GVariant* params = webkit_user_message_get_parameters(message);
  const bool with_args = params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING);
  if (!with_args && !(params && g_variant_is_of_type(params, G_VARIANT_TYPE("(say)")))) {
    send_reply(message, error_reply("malformed command call"));
    return;
  }
  CommandCall call;
  std::string caller_uri;
  if (with_args) {
    std::string_view rest = g_variant_get_string(params, nullptr);
    caller_uri = take_line(rest);
    call.args_text = std::string(take_line(rest));  // read by the handler, on its thread
    call.name = rest;
  } else {
    GVariant* head = g_variant_get_child_value(params, 0);
    std::string_view rest = g_variant_get_string(head, nullptr);
    caller_uri = take_line(rest);
    call.name = rest;
    g_variant_unref(head);
    GVariant* body = g_variant_get_child_value(params, 1);
    gsize length = 0;
    const auto* data =
        static_cast<const uint8_t*>(g_variant_get_fixed_array(body, &length, sizeof(uint8_t)));
    call.bytes = std::vector<uint8_t>(data, data + length);
    g_variant_unref(body);
  }
  call.webview = std::static_pointer_cast<WebView>(view.shared_from_this());
  call.responder = Responder(std::make_shared<BridgeSink>(message, call.name));

  auto app = std::static_pointer_cast<GtkApp>(view.app());
  if (!app) {
    call.responder.reject("the application is gone");
    return;
  }
  // The caller's origin is that of the document that called, as it was at the call.
  if (!view.last_caller || view.last_caller->uri != caller_uri) {
    Result<Url> page = Url::parse(caller_uri);
    view.last_caller = {caller_uri,
                        page.ok() ? std::optional(CallerOrigin::of(*page)) : std::nullopt};
  }
  const std::optional<CallerOrigin>& origin = view.last_caller->origin;
  call.caller_url = std::move(caller_uri);
  auto window = view.window();
  Status allowed =
      origin ? check_access(app->spec().context.access, call.name, view.label(),
                            window ? window->label() : std::string(), *origin)
             : Status(Error{"Command " + call.name + " not allowed by ACL"});
  if (!allowed.ok()) {
    call.responder.reject(allowed.error());
    return;
  }
  if (is_window_command(call.name)) {
    window_command(view, call);
    return;
  }
  Responder responder = call.responder;
  std::string name = call.name;
  bool handled = false;
  if (app->spec().on_command) {
    try {
      handled = app->spec().on_command(std::move(call));
    } catch (const std::exception& e) {
      responder.reject(std::string("Command ") + name + " failed: " + e.what());
      return;
    } catch (...) {
      responder.reject("Command " + name + " failed");
      return;
    }
  }
  if (!handled) responder.reject("Command " + name + " not found");
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* view = static_cast<GtkView*>(data);
  auto keep = view->shared_from_this();
  std::string_view name = webkit_user_message_get_name(message);
  if (name == "vtl.hello") {
    answer_hello(*view, message);
    return TRUE;
  }
  if (name == "vtl.invoke") {
    handle_invoke(*view, message);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void answer_hello(const GtkView& view, WebKitUserMessage* message) {
  webkit_user_message_send_reply(
      message, webkit_user_message_new("vtl.label", g_variant_new("(s)", view.label().c_str())));
}

void connect_bridge(GtkView& view, WebKitWebView* native) {
  g_signal_connect(native, "user-message-received", G_CALLBACK(on_user_message), &view);
}

}  // namespace vtl::fw::gtk
