// The web process side of the page bridge. It creates window.__VTL_BRIDGE__ in each
// page's main frame only, from document start, and sends every call as a user message
// to its own web view, whose reply settles the page's promise. Subframes get nothing,
// so no frame but the top one can reach the application.
//
// Messages (see bridge_gtk.cpp for the other side):
//   "vtl.hello"  ()                                   → (s label)
//   "vtl.invoke" (s command, s args JSON, b has body, ay body, s page address)
//                                                     → (u kind, s payload)
//   kind 0: JSON text; 1: base64 bytes; 2: error text.
#include <webkit2/webkit-web-extension.h>

#include <string>

namespace {

constexpr const char* kLabelKey = "vtl-bridge-label";

// Runs once per main-frame window object, before any page script. Captures what it
// uses, so that a page replacing globals later cannot change how the bridge talks.
constexpr const char* kBridgeFactory = R"JS((function (send, getLabel) {
  'use strict';
  const P = Promise, U8 = Uint8Array, AB = ArrayBuffer, isView = ArrayBuffer.isView;
  const stringify = JSON.stringify, parse = JSON.parse, decode64 = atob, S = String;
  const define = Object.defineProperty, freeze = Object.freeze;
  // A window object kept across a navigation (the first about:blank) keeps its bridge.
  if (Object.getOwnPropertyDescriptor(window, '__VTL_BRIDGE__')) return;
  function toBytes(text) {
    const raw = decode64(text);
    const out = new U8(raw.length);
    for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out.buffer;
  }
  function invoke(command, args) {
    return new P(function (resolve, reject) {
      let json = '{}', body = null;
      if (args instanceof AB) {
        body = new U8(args);
      } else if (isView(args)) {
        body = new U8(args.buffer, args.byteOffset, args.byteLength);
      } else if (args !== undefined && args !== null) {
        try { json = stringify(args); } catch (e) { reject(S(e)); return; }
        if (json === undefined) json = '{}';
      }
      send(S(command), json, body, function (kind, payload) {
        if (kind === 0) {
          try { resolve(parse(payload)); } catch (e) { reject(S(e)); }
        } else if (kind === 1) {
          try { resolve(toBytes(payload)); } catch (e) { reject(S(e)); }
        } else {
          reject(payload);
        }
      });
    });
  }
  const bridge = {};
  define(bridge, 'invoke', { value: invoke, enumerable: true });
  define(bridge, 'label', { get: function () { return getLabel(); }, enumerable: true });
  freeze(bridge);
  define(window, '__VTL_BRIDGE__', {
    value: bridge, enumerable: false, writable: false, configurable: false
  });
}))JS";

struct PendingCall {
  JSCValue* done;
};

void settle(JSCValue* done, guint kind, const char* payload) {
  JSCValue* result = jsc_value_function_call(done, G_TYPE_UINT, kind, G_TYPE_STRING, payload,
                                             G_TYPE_NONE);
  if (result) g_object_unref(result);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    std::string text = std::string("the application did not answer: ") +
                       (error ? error->message : "no reply");
    settle(call->done, 2, text.c_str());
    if (error) g_error_free(error);
  } else {
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      guint kind = 2;
      const char* payload = nullptr;
      g_variant_get(params, "(u&s)", &kind, &payload);
      settle(call->done, kind, payload);
    } else {
      settle(call->done, 2, "malformed reply");
    }
    g_object_unref(reply);
  }
  g_object_unref(call->done);
  delete call;
}

// send(command, argsJson, body, done), called by the bridge's invoke.
void send_call(JSCValue* command, JSCValue* args, JSCValue* body, JSCValue* done, gpointer data) {
  auto* page = WEBKIT_WEB_PAGE(data);
  char* command_text = jsc_value_to_string(command);
  char* args_text = jsc_value_to_string(args);
  GVariant* bytes;
  gboolean has_body = FALSE;
  if (jsc_value_is_typed_array(body)) {
    gsize length = 0;
    gpointer raw = jsc_value_typed_array_get_data(body, &length);
    bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, raw, length, 1);
    has_body = TRUE;
  } else {
    bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
  }
  const char* uri = webkit_web_page_get_uri(page);
  GVariant* params =
      g_variant_new("(ssb@ays)", command_text, args_text, has_body, bytes, uri ? uri : "");
  g_free(command_text);
  g_free(args_text);
  auto* call = new PendingCall{JSC_VALUE(g_object_ref(done))};
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("vtl.invoke", params),
                                       nullptr, on_reply, call);
}

char* page_label(gpointer data) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(data), kLabelKey));
  return g_strdup(label ? label : "");
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* factory = jsc_context_evaluate(context, kBridgeFactory, -1);
  JSCValue* send = jsc_value_new_function(context, nullptr, G_CALLBACK(send_call), page, nullptr,
                                          G_TYPE_NONE, 4, JSC_TYPE_VALUE, JSC_TYPE_VALUE,
                                          JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* label = jsc_value_new_function(context, nullptr, G_CALLBACK(page_label), page,
                                           nullptr, G_TYPE_STRING, 0);
  JSCValue* result = jsc_value_function_call(factory, JSC_TYPE_VALUE, send, JSC_TYPE_VALUE, label,
                                             G_TYPE_NONE);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("page bridge: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  if (result) g_object_unref(result);
  g_object_unref(label);
  g_object_unref(send);
  g_object_unref(factory);
  g_object_unref(context);
}

void on_hello_reply(GObject* source, GAsyncResult* result, gpointer) {
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  if (!reply) return;
  GVariant* params = webkit_user_message_get_parameters(reply);
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
    const char* label = nullptr;
    g_variant_get(params, "(&s)", &label);
    g_object_set_data_full(G_OBJECT(source), kLabelKey, g_strdup(label), g_free);
  }
  g_object_unref(reply);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  // The label is the UI process's to tell; a page of a new web process asks for it.
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("vtl.hello", nullptr),
                                       nullptr, on_hello_reply, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
