// The web process side of the page bridge. It creates window.__VTL_BRIDGE__ in each
// page's main frame only, from document start, and sends every call as a user message
// to its own web view, whose reply settles the page's promise. Subframes get no bridge,
// so no frame but the top one can reach the application.
//
// Every frame's window.open is wrapped to tell its view the features text first: inside
// WebKit's "create" the UI process cannot read them yet, and its answer there must be
// synchronous. The wrapper reaches nothing but these two messages.
//
// Each main-frame document gets a token of its own, told to its view. A script the view
// sends for one document runs in the world "vtl-document-scripts", apart from the
// page's own scripts, and does its work only while documentIs(token) there says that
// document is still the page's: the check is made where the script runs, so a document
// that took the page's place before the view heard of it is never reached.
//
// Messages (see bridge_gtk.cpp and webview_gtk.cpp for the other side):
//   "vtl.hello"     ()                                   → (s label)
//   "vtl.invoke"    s "caller\nargs JSON\ncommand", or for a raw body
//                   (s "caller\ncommand", ay body); the caller address is the calling
//                   document's own, read at the call. The command comes last: neither
//                   an address nor JSON.stringify's text holds a line feed, a name may.
//                                                        → s kind digit and payload
//   kind 0: JSON text; 1: base64 bytes; 2: error text;
//                                                        or (s "3" JSON text, a(asay))
//   kind 3: JSON text with null where each byte string goes, and each byte string with
//   its place (keys and indices); the value has their base64 texts there.
//   One text for the whole call, and for the reply: each member would cost a conversion
//   into and out of the script, and a GVariant child of its own.
//   "vtl.open"      (s resolved address, s features)     no reply; just before window.open
//   "vtl.open-done" ()                                   no reply; once window.open returned
//   "vtl.main-frame-load" (s address)                    no reply; a main-frame request held
//   "vtl.document"  (s token)                            no reply; a new main-frame document
// and from the view:
//   "vtl.frame-unknown" (s address)   a navigation let go before its frame was known
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr const char* kLabelKey = "vtl-bridge-label";

// Runs once per main-frame window object, before any page script. Captures what it
// uses, so that a page replacing globals later cannot change how the bridge talks.
// The native side sees only texts and numbers (no per-call JS objects to wrap): a call
// is sent with an id, and its reply settles the call of that id.
constexpr const char* kBridgeFactory = R"JS((function (sendJson, sendBytes, getLabel) {
  'use strict';
  const P = Promise, U8 = Uint8Array, AB = ArrayBuffer, isView = ArrayBuffer.isView;
  const stringify = JSON.stringify, parse = JSON.parse, decode64 = atob, S = String;
  const slice = S.prototype.slice, codeAt = S.prototype.charCodeAt;
  const encode64 = U8.prototype.toBase64;
  const define = Object.defineProperty, freeze = Object.freeze, apply = Reflect.apply;
  // A window object kept across a navigation (the first about:blank) keeps its bridge.
  if (Object.getOwnPropertyDescriptor(window, '__VTL_BRIDGE__')) return null;
  // The caller is this window's document as it is at the call: not the page's pending
  // load, and not a later window's document (an invoke kept from an earlier window
  // still names its own). window.document cannot be redefined; URL's getter is taken
  // before any page script can replace it.
  const self = window;
  const documentOf = Object.getOwnPropertyDescriptor(self, 'document').get;
  const urlOf = Object.getOwnPropertyDescriptor(Document.prototype, 'URL').get;
  function caller() {
    try { return S(apply(urlOf, apply(documentOf, self, []), [])); } catch (e) { return ''; }
  }
  // Reached from invoke, so the window keeps settle alive for the native side.
  const calls = { pending: new Map(), next: 1, settle: null };
  const current = function () { return apply(documentOf, self, []); };
  function toBytes(text) {
    const raw = decode64(text);
    const out = new U8(raw.length);
    for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out.buffer;
  }
  // places: [[key, ...], Uint8Array] each.
  function withTexts(value, places) {
    for (let i = 0; i < places.length; i++) {
      const path = places[i][0];
      let target = value;
      for (let k = 0; k < path.length - 1; k++) target = target[path[k]];
      const text = apply(encode64, places[i][1], []);
      if (path.length === 0) value = text;
      else target[path[path.length - 1]] = text;
    }
    return value;
  }
  // text: the kind's digit, then the payload.
  calls.settle = function (id, text, places) {
    const call = calls.pending.get(id);
    if (!call) return;
    calls.pending.delete(id);
    // A window kept across a navigation answers only the document that called.
    if (current() !== call.doc) return;
    const kind = apply(codeAt, text, [0]) - 48, payload = apply(slice, text, [1]);
    try {
      if (kind === 0) call.resolve(parse(payload));
      else if (kind === 1) call.resolve(toBytes(payload));
      else if (kind === 3) call.resolve(withTexts(parse(payload), places));
      else call.reject(payload);
    } catch (e) {
      call.reject(S(e));
    }
  };
  function invoke(command, args) {
    return new P(function (resolve, reject) {
      const id = calls.next++;
      const doc = current();
      if (args instanceof AB || isView(args)) {
        const body = args instanceof AB ? new U8(args)
                                        : new U8(args.buffer, args.byteOffset, args.byteLength);
        calls.pending.set(id, {resolve, reject, doc});
        sendBytes(id, caller() + '\n' + S(command), body);
        return;
      }
      let json = '{}';
      if (args !== undefined && args !== null) {
        try { json = stringify(args); } catch (e) { reject(S(e)); return; }
        if (json === undefined) json = '{}';
      }
      calls.pending.set(id, {resolve, reject, doc});
      sendJson(id, caller() + '\n' + json + '\n' + S(command));
    });
  }
  const bridge = {};
  define(bridge, 'invoke', { value: invoke, enumerable: true });
  define(bridge, 'label', { get: function () { return getLabel(); }, enumerable: true });
  freeze(bridge);
  define(window, '__VTL_BRIDGE__', {
    value: bridge, enumerable: false, writable: false, configurable: false
  });
  return calls.settle;
}))JS";

// Runs once per window object of every frame, before any page script. The page keeps
// window.open as a call, but cannot replace or unwrap it.
constexpr const char* kOpenWrapper = R"JS((function (note, done) {
  'use strict';
  const original = window.open;
  const existing = Object.getOwnPropertyDescriptor(window, 'open');
  if (typeof original !== 'function' || (existing && !existing.configurable)) return;
  const apply = Reflect.apply, S = String, URLType = URL;
  const open = function open(url, target, features) {
    const address = url === undefined ? '' : S(url);
    const text = features === undefined ? '' : S(features);
    let noted = false;
    try {
      note(address === '' ? 'about:blank' : new URLType(address, document.baseURI).href, text);
      noted = true;
    } catch (e) {
      // An address that does not parse: window.open itself throws for it.
    }
    try {
      const self = this === undefined || this === null ? window : this;
      return apply(original, self, [address, target === undefined ? '_blank' : target, text]);
    } finally {
      if (noted) done();
    }
  };
  Object.defineProperty(window, 'open', {
    value: open, enumerable: false, writable: false, configurable: false
  });
}))JS";

void note_open(const char* address, const char* features, gpointer page) {
  webkit_web_page_send_message_to_view(
      WEBKIT_WEB_PAGE(page),
      webkit_user_message_new(
          "vtl.open", g_variant_new("(ss)", address ? address : "", features ? features : "")),
      nullptr, nullptr, nullptr);
}

void open_done(gpointer page) {
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page),
                                       webkit_user_message_new("vtl.open-done", nullptr), nullptr,
                                       nullptr, nullptr);
}

void wrap_window_open(JSCContext* context, WebKitWebPage* page) {
  JSCValue* wrapper = jsc_context_evaluate(context, kOpenWrapper, -1);
  JSCValue* note = jsc_value_new_function(context, nullptr, G_CALLBACK(note_open), page, nullptr,
                                          G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_STRING);
  JSCValue* done = jsc_value_new_function(context, nullptr, G_CALLBACK(open_done), page, nullptr,
                                          G_TYPE_NONE, 0);
  JSCValue* result =
      jsc_value_function_call(wrapper, JSC_TYPE_VALUE, note, JSC_TYPE_VALUE, done, G_TYPE_NONE);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("window.open wrapper: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  if (result) g_object_unref(result);
  g_object_unref(done);
  g_object_unref(note);
  g_object_unref(wrapper);
}

// One main frame's bridge. The script's settle function is held weakly: the window
// keeps it alive, and nothing native keeps the window alive.
struct Bridge {
  WebKitWebPage* page;  // the page outlives its main frame's scripts
  JSCWeakValue* settle = nullptr;
  ~Bridge() {
    if (settle) g_object_unref(settle);
  }
};
using BridgePtr = std::shared_ptr<Bridge>;

// The page's current main-frame window: its script context and its bridge's settle, held
// until the next main-frame window takes their place. Each call into the script and out of
// it then finds the context's wrapper made instead of making and dropping one, and each
// reply its settle without a weak lookup. Only the window that is the page's is held; the
// settle it holds keeps that window's bridge alive, so `bridge` names a live one.
struct CurrentWindow {
  const Bridge* bridge;
  JSCContext* context;
  JSCValue* settle;
  CurrentWindow(const Bridge* b, JSCContext* c, JSCValue* s)
      : bridge(b), context(JSC_CONTEXT(g_object_ref(c))), settle(JSC_VALUE(g_object_ref(s))) {}
  CurrentWindow(const CurrentWindow&) = delete;
  CurrentWindow& operator=(const CurrentWindow&) = delete;
  ~CurrentWindow() {
    g_object_unref(settle);
    g_object_unref(context);
  }
};

GQuark current_window_quark() {
  static const GQuark quark = g_quark_from_static_string("vtl-current-window");
  return quark;
}

void hold_current_window(WebKitWebPage* page, const Bridge* bridge, JSCContext* context,
                         JSCValue* settle) {
  g_object_set_qdata_full(G_OBJECT(page), current_window_quark(),
                          new CurrentWindow(bridge, context, settle),
                          [](gpointer p) { delete static_cast<CurrentWindow*>(p); });
}

// A new reference to the bridge's settle function, or null once its window is gone.
JSCValue* settle_function(const Bridge& bridge) {
  auto* current = static_cast<CurrentWindow*>(
      g_object_get_qdata(G_OBJECT(bridge.page), current_window_quark()));
  if (current && current->bridge == &bridge) return JSC_VALUE(g_object_ref(current->settle));
  return bridge.settle ? jsc_weak_value_get_value(bridge.settle) : nullptr;
}

struct PendingCall {
  BridgePtr bridge;
  guint id;
};

// The byte strings of a kind 3 reply for the page's settle: [[keys], Uint8Array] each.
// The engine takes no buffer from outside its own heap, so the bytes are copied in once.
JSCValue* byte_string_places(JSCContext* context, GVariant* places) {
  GPtrArray* list = g_ptr_array_new_with_free_func(g_object_unref);
  for (gsize i = 0, n = g_variant_n_children(places); i < n; ++i) {
    GVariant* place = g_variant_get_child_value(places, i);
    GVariant* path = g_variant_get_child_value(place, 0);
    GVariant* bytes = g_variant_get_child_value(place, 1);
    const gchar** steps = g_variant_get_strv(path, nullptr);
    gsize size = 0;
    gconstpointer data = g_variant_get_fixed_array(bytes, &size, 1);
    JSCValue* keys = jsc_value_new_array_from_strv(context, steps);
    JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
    gsize length = 0;
    gpointer into = jsc_value_typed_array_get_data(array, &length);
    if (into && length == size && size) memcpy(into, data, size);
    g_ptr_array_add(list, jsc_value_new_array(context, JSC_TYPE_VALUE, keys, JSC_TYPE_VALUE,
                                              array, G_TYPE_NONE));
    g_object_unref(array);
    g_object_unref(keys);
    g_free(steps);
    g_variant_unref(bytes);
    g_variant_unref(path);
    g_variant_unref(place);
  }
  JSCValue* array = jsc_value_new_array_from_garray(context, list);
  g_ptr_array_unref(list);
  return array;
}

// `text` is the kind's digit and the payload; `places` (a(asay)) only with kind 3.
void settle(const Bridge& bridge, guint id, const char* text, GVariant* places = nullptr) {
  JSCValue* function = settle_function(bridge);
  if (!function) return;  // the page is gone
  JSCValue* result = nullptr;
  if (places) {
    JSCValue* extra = byte_string_places(jsc_value_get_context(function), places);
    result = jsc_value_function_call(function, G_TYPE_UINT, id, G_TYPE_STRING, text,
                                     JSC_TYPE_VALUE, extra, G_TYPE_NONE);
    g_object_unref(extra);
  } else {
    result = jsc_value_function_call(function, G_TYPE_UINT, id, G_TYPE_STRING, text, G_TYPE_NONE);
  }
  if (result) g_object_unref(result);
  g_object_unref(function);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    std::string text =
        std::string("2the application did not answer: ") + (error ? error->message : "no reply");
    settle(*call->bridge, call->id, text.c_str());
    if (error) g_error_free(error);
    return;
  }
  GVariant* params = webkit_user_message_get_parameters(reply);
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING) &&
      g_variant_get_string(params, nullptr)[0] != '\0') {
    settle(*call->bridge, call->id, g_variant_get_string(params, nullptr));
  } else if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(sa(asay))"))) {
    GVariant* text = g_variant_get_child_value(params, 0);
    GVariant* places = g_variant_get_child_value(params, 1);
    settle(*call->bridge, call->id, g_variant_get_string(text, nullptr), places);
    g_variant_unref(places);
    g_variant_unref(text);
  } else {
    settle(*call->bridge, call->id, "2malformed reply");
  }
  g_object_unref(reply);
}

void send(const BridgePtr& bridge, guint id, GVariant* params) {
  webkit_web_page_send_message_to_view(bridge->page, webkit_user_message_new("vtl.invoke", params),
                                       nullptr, on_reply, new PendingCall{bridge, id});
}

// sendJson(id, "caller\nargs\ncommand")
void send_json(guint id, const char* call, gpointer data) {
  send(*static_cast<BridgePtr*>(data), id, g_variant_new_string(call ? call : ""));
}

// sendBytes(id, "caller\ncommand", Uint8Array)
void send_bytes(guint id, const char* head, JSCValue* body, gpointer data) {
  gsize length = 0;
  gpointer raw =
      jsc_value_is_typed_array(body) ? jsc_value_typed_array_get_data(body, &length) : nullptr;
  GVariant* members[] = {g_variant_new_string(head ? head : ""),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, raw, raw ? length : 0, 1)};
  send(*static_cast<BridgePtr*>(data), id, g_variant_new_tuple(members, 2));
}

char* page_label(gpointer data) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(data), kLabelKey));
  return g_strdup(label ? label : "");
}

constexpr const char* kDocumentKey = "vtl-document";
constexpr const char* kDocumentScriptsWorld = "vtl-document-scripts";

// A new main-frame document. Its token is random: a page may move to another web
// process, whose documents would count from the start again.
void new_document(WebKitWebPage* page) {
  char token[33];
  g_snprintf(token, sizeof token, "%08x%08x%08x%08x", g_random_int(), g_random_int(),
             g_random_int(), g_random_int());
  g_object_set_data_full(G_OBJECT(page), kDocumentKey, g_strdup(token), g_free);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new("vtl.document", g_variant_new("(s)", token)), nullptr,
      nullptr, nullptr);
}

gboolean document_is(const char* token, gpointer page) {
  const char* current = static_cast<const char*>(g_object_get_data(G_OBJECT(page), kDocumentKey));
  return token && current && g_str_equal(token, current);
}

// documentIs(token), for the view's document scripts only: the page cannot see or
// replace it.
void on_document_scripts_world_cleared(WebKitScriptWorld* world, WebKitWebPage* page,
                                       WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* check = jsc_value_new_function(context, "documentIs", G_CALLBACK(document_is), page,
                                           nullptr, G_TYPE_BOOLEAN, 1, G_TYPE_STRING);
  jsc_context_set_value(context, "documentIs", check);
  g_object_unref(check);
  g_object_unref(context);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  wrap_window_open(context, page);
  if (!webkit_frame_is_main_frame(frame)) {
    g_object_unref(context);
    return;
  }
  new_document(page);
  auto bridge = std::make_shared<Bridge>();
  bridge->page = page;
  // Each native function owns a share of the bridge until the script lets go of it.
  auto share = [&bridge] { return new BridgePtr(bridge); };
  auto release = [](gpointer p) { delete static_cast<BridgePtr*>(p); };
  JSCValue* factory = jsc_context_evaluate(context, kBridgeFactory, -1);
  JSCValue* json = jsc_value_new_function(context, nullptr, G_CALLBACK(send_json), share(), release,
                                          G_TYPE_NONE, 2, G_TYPE_UINT, G_TYPE_STRING);
  JSCValue* bytes =
      jsc_value_new_function(context, nullptr, G_CALLBACK(send_bytes), share(), release,
                             G_TYPE_NONE, 3, G_TYPE_UINT, G_TYPE_STRING, JSC_TYPE_VALUE);
  JSCValue* label = jsc_value_new_function(context, nullptr, G_CALLBACK(page_label), page, nullptr,
                                           G_TYPE_STRING, 0);
  JSCValue* settle = jsc_value_function_call(factory, JSC_TYPE_VALUE, json, JSC_TYPE_VALUE, bytes,
                                             JSC_TYPE_VALUE, label, G_TYPE_NONE);
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("page bridge: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  if (settle && jsc_value_is_function(settle)) {
    bridge->settle = jsc_weak_value_new(settle);
    hold_current_window(page, bridge.get(), context, settle);
  }
  if (settle) g_object_unref(settle);
  g_object_unref(label);
  g_object_unref(bytes);
  g_object_unref(json);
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

// Navigations that the UI process let go without knowing their frame, by address
// without fragment. Their request is the first place that tells the main frame's own
// (the page's address follows the main frame's provisional load) from a subframe's.
constexpr const char* kFrameUnknownKey = "vtl-frame-unknown";
constexpr size_t kFrameUnknownLimit = 64;

std::string without_fragment(const char* uri) {
  std::string text = uri ? uri : "";
  if (auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
  return text;
}

std::deque<std::string>& frame_unknown(WebKitWebPage* page) {
  auto* list = static_cast<std::deque<std::string>*>(
      g_object_get_data(G_OBJECT(page), kFrameUnknownKey));
  if (!list) {
    list = new std::deque<std::string>;
    g_object_set_data_full(G_OBJECT(page), kFrameUnknownKey, list,
                           [](gpointer p) { delete static_cast<std::deque<std::string>*>(p); });
  }
  return *list;
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  std::string_view name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (name != "vtl.frame-unknown") return FALSE;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
    const char* uri = nullptr;
    g_variant_get(params, "(&s)", &uri);
    auto& list = frame_unknown(page);
    list.push_back(without_fragment(uri));
    if (list.size() > kFrameUnknownLimit) list.pop_front();
  }
  return TRUE;
}

// A main-frame load of such a navigation is held here, before its request leaves, and
// put to the UI process with its frame; a subframe's goes on to its response.
gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected, gpointer) {
  auto& list = frame_unknown(page);
  std::string uri = without_fragment(webkit_uri_request_get_uri(request));
  auto it = std::find(list.begin(), list.end(), uri);
  if (it == list.end()) return FALSE;
  list.erase(it);
  // A redirect of the main frame's load: the page's address is still the one that
  // answered with the redirect, or already its target.
  std::string page_uri = without_fragment(webkit_web_page_get_uri(page));
  bool main_frame =
      page_uri == uri ||
      (redirected && page_uri == without_fragment(webkit_uri_response_get_uri(redirected)));
  if (!main_frame) return FALSE;
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new("vtl.main-frame-load", g_variant_new("(s)", uri.c_str())),
      nullptr, nullptr, nullptr);
  // Cancelling a main resource here leaves its frame loading for good. An address that
  // is no URL at all makes WebKit fail the load at once instead, as one it cannot show:
  // nothing is sent anywhere, and the page stays as it was.
  webkit_uri_request_set_uri(request, "held-for-its-frame");
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  // The label is the UI process's to tell; a page of a new web process asks for it.
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("vtl.hello", nullptr), nullptr,
                                       on_hello_reply, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
  // Made before any page and kept: the view's scripts for it find it by its name.
  WebKitScriptWorld* document_scripts = webkit_script_world_new_with_name(kDocumentScriptsWorld);
  g_signal_connect(document_scripts, "window-object-cleared",
                   G_CALLBACK(on_document_scripts_world_cleared), nullptr);
}
