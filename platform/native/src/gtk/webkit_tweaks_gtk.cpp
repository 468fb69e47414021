// Page hooks on a WebKitWebView: pointer lock through "permission-request" and the
// page's pointerlockchange (WebKit does not tell the UI process when a lock ends),
// JavaScript panels through "script-dialog", and "close".
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "vtl/native/webkit_tweaks.h"

namespace vtl::native {

namespace {

constexpr const char* kHooksKey = "vtl-page-hooks";
constexpr const char* kCloseMarkKey = "vtl-close-with-page";
constexpr const char* kManagerKey = "vtl-pointer-lock-handler";
constexpr const char* kMessageName = "vtlPointerLock";

// Hung on the view under kHooksKey and freed through that key's destroy notify, so it lives until
// the view lets go of its data.
struct Installed {
  std::shared_ptr<const PageHooks> hooks;
  std::string token;
};

// A pop-up's script messages reach its opener's content manager, so each view's
// report names the view by a token of its own. Main thread only.
std::map<std::string, WebKitWebView*>& views_by_token() {
  static std::map<std::string, WebKitWebView*> views;
  return views;
}

// Hands out a counted copy, so that a hook which replaces the hooks or destroys the view while it
// runs does not free the function under itself.
std::shared_ptr<const PageHooks> hooks_of(WebKitWebView* view) {
  auto* installed = static_cast<Installed*>(g_object_get_data(G_OBJECT(view), kHooksKey));
  return installed ? installed->hooks : nullptr;
}

// Reached from the page's own report, from a committed load and from the end of the web process.
// Nothing records whether a lock was held, so the hook also runs on ordinary navigations.
void lost(WebKitWebView* view) {
  if (auto hooks = hooks_of(view); hooks && hooks->pointer_lock_lost) hooks->pointer_lock_lost();
}

// Four 32-bit numbers at eight hex digits each make 32 characters, and the 33rd byte takes the
// terminating null. Hex digits need no escaping inside the script's quotes.
std::string new_token() {
  char text[33];
  g_snprintf(text, sizeof text, "%08x%08x%08x%08x", g_random_int(), g_random_int(), g_random_int(),
             g_random_int());
  return text;
}

// The event fires when a lock is gained as well as when it ends, so the script posts only once
// pointerLockElement is empty. It binds postMessage at document start, before the page's scripts
// run.
std::string unlock_report_script(const std::string& token) {
  return "(function () {\n"
         "  var handlers = window.webkit && window.webkit.messageHandlers;\n"
         "  var handler = handlers && handlers." +
         std::string(kMessageName) +
         ";\n"
         "  if (!handler) return;\n"
         "  var post = handler.postMessage.bind(handler);\n"
         "  document.addEventListener('pointerlockchange', function () {\n"
         "    if (!document.pointerLockElement) post('" +
         token +
         "');\n"
         "  }, true);\n"
         "})();\n";
}

// The signal does not say which view sent the message, so the token in its body has to. A token no
// longer in the map, as after its view is gone, is dropped.
void script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* token = jsc_value_to_string(value);
  auto it = views_by_token().find(token);
  g_free(token);
  if (it != views_by_token().end()) lost(it->second);
}

// FALSE passes other kinds of request on. For a pointer lock the hook runs before the request is
// allowed, so it hears of the lock before the page has it; without a hook the lock is still
// granted.
gboolean permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return FALSE;
  if (auto hooks = hooks_of(view); hooks && hooks->pointer_lock_requested) {
    hooks->pointer_lock_requested();
  }
  webkit_permission_request_allow(request);
  return TRUE;
}

// TRUE tells WebKit the dialog is dealt with, so a kind is claimed only when its hook is set. The
// hook answers before this handler returns, while the page's script waits.
gboolean script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  auto hooks = hooks_of(view);
  if (!hooks) return FALSE;
  const char* message = webkit_script_dialog_get_message(dialog);
  std::string text = message ? message : "";
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      if (!hooks->alert) return FALSE;
      hooks->alert(text);
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      if (!hooks->confirm) return FALSE;
      webkit_script_dialog_confirm_set_confirmed(dialog, hooks->confirm(text));
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      if (!hooks->prompt) return FALSE;
      const char* given = webkit_script_dialog_prompt_get_default_text(dialog);
      // Left unset, the page's prompt call yields null.
      if (auto answer = hooks->prompt(text, given ? given : "")) {
        webkit_script_dialog_prompt_set_text(dialog, answer->c_str());
      }
      return TRUE;
    }
    default:
      return FALSE;  // WebKit's own dialog
  }
}

void page_close(WebKitWebView* view, gpointer) {
  if (auto hooks = hooks_of(view); hooks && hooks->page_closed) {
    hooks->page_closed(fw::NativeWebView{view});
  }
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // The committed load replaces the old document along with its listener, so the page cannot
  // report this loss itself. Before the commit the old page is still in place and may keep its
  // lock.
  if (event == WEBKIT_LOAD_COMMITTED) lost(view);
}

void process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // A web process that has ended runs no more script, so the loss has to be told from this side.
  lost(view);
}

// A pop-up and its opener can share a manager. The mark on it keeps the handler to one connection;
// a second would call the hook twice for each report.
void listen_for_unlock_reports(WebKitUserContentManager* manager) {
  if (g_object_get_data(G_OBJECT(manager), kManagerKey)) return;
  g_object_set_data(G_OBJECT(manager), kManagerKey, GINT_TO_POINTER(1));
  // The part after "::" narrows the signal to this one message name. Connecting comes before
  // registering, so that no message arrives without a listener.
  std::string signal = std::string("script-message-received::") + kMessageName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, kMessageName);
}

}  // namespace

// Call this after the framework has connected its own "close" handlers, since only those already
// there are set aside. A second call for the same view just swaps the hooks: adding the script and
// signal handlers again would double the reports.
bool install_page_hooks(fw::NativeWebView native, PageHooks hooks) {
  if (!native.handle || !WEBKIT_IS_WEB_VIEW(native.handle)) return false;
  auto* view = WEBKIT_WEB_VIEW(native.handle);
  auto shared = std::make_shared<const PageHooks>(std::move(hooks));
  if (auto* installed = static_cast<Installed*>(g_object_get_data(G_OBJECT(view), kHooksKey))) {
    installed->hooks = std::move(shared);
    return true;
  }

  auto* installed = new Installed{std::move(shared), new_token()};
  views_by_token()[installed->token] = view;
  // From here the view owns the struct. The map holds a bare pointer, so the notify erases the
  // entry before a late report could look up a view that is gone.
  g_object_set_data_full(
      G_OBJECT(view), kHooksKey, installed, +[](gpointer data) {
        auto* gone = static_cast<Installed*>(data);
        views_by_token().erase(gone->token);
        delete gone;
      });

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  if (manager) {
    listen_for_unlock_reports(manager);
    std::string source = unlock_report_script(installed->token);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }

  // The page's own close request closes only what the hook closes: set aside the
  // handlers connected before (the framework's, which close any top-level window).
  guint close_signal = g_signal_lookup("close", WEBKIT_TYPE_WEB_VIEW);
  // The match is by signal alone and takes in every "close" handler connected so far, so
  // page_close must be connected after this line or it would be blocked too.
  g_signal_handlers_block_matched(view, G_SIGNAL_MATCH_ID, close_signal, 0, nullptr, nullptr,
                                  nullptr);
  g_signal_connect(view, "close", G_CALLBACK(page_close), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(permission_request), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(script_dialog), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(process_ended), nullptr);
  return true;
}

void set_close_with_page_mark(fw::NativeWebView native) {
  if (!native.handle || !G_IS_OBJECT(native.handle)) return;
  // Only the presence of the value counts; has_close_with_page_mark tests it against null.
  g_object_set_data(G_OBJECT(native.handle), kCloseMarkKey, GINT_TO_POINTER(1));
}

bool has_close_with_page_mark(fw::NativeWebView native) {
  if (!native.handle || !G_IS_OBJECT(native.handle)) return false;
  return g_object_get_data(G_OBJECT(native.handle), kCloseMarkKey) != nullptr;
}

}  // namespace vtl::native
