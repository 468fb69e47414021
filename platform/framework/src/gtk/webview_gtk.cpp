// A web view: WebKitWebView with the framework's scripts, handlers and the bridge.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "backend.h"
#include "main_thread.h"
#include "window_features.h"

#ifndef VTL_WEBKIT_EXTENSION_BUILD_DIR
#define VTL_WEBKIT_EXTENSION_BUILD_DIR ""
#endif

namespace vtl::fw::gtk {

// An external address passes unchanged. An application path loses its leading slashes, so
// "/a/b.html" and "a/b.html" give the same address under the asset host.
std::string webview_url_to_uri(const WebViewUrl& url) {
  if (url.kind == WebViewUrl::Kind::External) return url.value;
  std::string path = url.value;
  while (!path.empty() && path[0] == '/') path.erase(path.begin());
  return std::string(kAssetScheme) + "://" + std::string(kAssetHost) + "/" + path;
}

// Prefers a "webkit-extensions" folder next to the executable and falls back to the folder set at
// build time. The error_code forms keep a missing link or folder from throwing.
std::string web_extension_directory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = exe.parent_path() / "webkit-extensions";
    if (std::filesystem::is_directory(beside, ec)) return beside.string();
  }
  return VTL_WEBKIT_EXTENSION_BUILD_DIR;
}

namespace {

// The world of the scripts for one document; the extension made it under this name.
constexpr const char* kDocumentScriptsWorld = "vtl-document-scripts";

// Tells the navigations that get a response decision from the others; a null address counts as not
// http.
bool is_http(const char* uri) {
  return uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"));
}

// Channels go from 0..255 to GDK's 0..1, so 51 becomes 0.2 and 255 becomes 1.
GdkRGBA to_gdk(const Rgba& c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

}  // namespace

// ---- Signals ----------------------------------------------------------------------

struct ViewSignals {
  // The signals carry the view as a bare pointer. forget_native disconnects them by that pointer
  // when the widget is destroyed.
  static GtkView* self(gpointer data) { return static_cast<GtkView*>(data); }

  // The navigation handler's answer; a handler that fails or an address that does not
  // parse refuses.
  static NavigationDecision ask(GtkView* view, const char* uri, bool frame_known,
                                bool main_frame) {
    // Without a handler everything is allowed. `frame_known` tells the handler whether
    // `main_frame` is a fact or just an assumption.
    const auto& handler = view->options_.handlers.on_navigation;
    if (!handler) return NavigationDecision::Allow;
    auto url = Url::parse(uri ? uri : "");
    if (!url.ok()) return NavigationDecision::Refuse;
    try {
      return handler(NavigationRequest{*url, main_frame, frame_known});
    } catch (...) {
      return NavigationDecision::Refuse;
    }
  }

  // Asked once the frame is known: only AskWithFrame's second answer lets it go on.
  static bool allowed_in(GtkView* view, const char* uri, bool main_frame) {
    // A handler that answers AskWithFrame again is taken as refusing, because there is no further
    // stage to ask at.
    return ask(view, uri, true, main_frame) == NavigationDecision::Allow;
  }

  // The lists of pending addresses are kept and searched without fragments, so "page#top" and
  // "page" count as the same load. A null address becomes the empty text.
  static std::string without_fragment(const char* uri) {
    std::string text = uri ? uri : "";
    if (auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
    return text;
  }

  // Entries whose load never comes back would pile up, so the 65th pushes out the oldest. The same
  // address may stand in a list more than once, one entry for each load.
  static void remember(std::deque<std::string>& list, const char* uri) {
    constexpr size_t kLimit = 64;
    list.push_back(without_fragment(uri));
    if (list.size() > kLimit) list.pop_front();
  }

  // Removes the one entry it finds, so each remembered answer serves a single later event; two
  // loads of one address need two entries.
  static bool take(std::deque<std::string>& list, const char* uri) {
    auto it = std::find(list.begin(), list.end(), without_fragment(uri));
    if (it == list.end()) return false;
    list.erase(it);
    return true;
  }

  // Every navigation is put to the handler at its action, before any request leaves,
  // with the frame unknown: WebKitGTK's navigation-action decision does not say which
  // frame navigates (its frame name is only a link's target name). A refusal there
  // sends nothing and starts no load, so the page stays as it was. Only an http or
  // https navigation whose answer depends on the frame goes on to its response, where
  // is_main_frame_main_resource tells the frames apart; ignoring a main-frame response
  // keeps the old page, and such a main-frame load that fails before any response gets
  // its main-frame answer there. Other schemes have no response: they get the
  // main-frame answer at the action.
  // A main-frame load is reported Started once it is let through (at its response, or
  // at its commit when it has none), so a refused load reports nothing.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    GtkView* view = self(data);
    auto keep = view->shared_from_this();  // the handler may close its window
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A main-frame load that was held for its frame and then allowed comes back here.
      if (is_http(uri) && take(view->main_allowed_, uri)) {
        remember(view->decided_, uri);
        return FALSE;
      }
      NavigationDecision answer = ask(view, uri, false, true);
      if (answer == NavigationDecision::AskWithFrame) {
        if (is_http(uri)) {
          // The web process holds the request of a main-frame load for its answer
          // (vtl.main-frame-load); a subframe's goes on to its response.
          remember(view->ask_with_frame_, uri);
          webkit_web_view_send_message_to_page(
              view->view_,
              webkit_user_message_new("vtl.frame-unknown",
                                      g_variant_new("(s)", without_fragment(uri).c_str())),
              nullptr, nullptr, nullptr);
          return FALSE;
        }
        answer = allowed_in(view, uri, true) ? NavigationDecision::Allow
                                             : NavigationDecision::Refuse;
      }
      if (answer != NavigationDecision::Allow) {
        webkit_policy_decision_ignore(decision);
        view->load_settled();  // a refused load never starts
        return TRUE;
      }
      if (is_http(uri)) remember(view->decided_, uri);
      return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      bool main_frame = webkit_response_policy_decision_is_main_frame_main_resource(response);
      const char* uri =
          webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
      // A response whose action was not seen here is put to the handler with its frame.
      if (is_http(uri) && !take(view->decided_, uri)) {
        (void)take(view->ask_with_frame_, uri);
        if (!allowed_in(view, uri, main_frame)) {
          if (main_frame) view->load_refused_ = true;
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      if (main_frame && webkit_response_policy_decision_is_mime_type_supported(response) &&
          !view->load_started_reported_ && !view->superseded_) {
        view->load_started_reported_ = true;
        report_load(view, PageLoadEvent::Phase::Started, uri);
      }
      return FALSE;  // WebKit's own choice between showing and downloading
    }
    return FALSE;
  }

  // Exceptions stop here because the callers are GLib signal handlers, and an exception must not
  // pass through GLib's C frames.
  static void report_load(GtkView* view, PageLoadEvent::Phase phase, const char* uri,
                          std::string error = {}) {
    const auto& handler = view->options_.handlers.on_page_load;
    if (!handler) return;
    try {
      handler(std::static_pointer_cast<WebView>(view->shared_from_this()),
              PageLoadEvent{phase, uri ? uri : "", std::move(error)});
    } catch (...) {
    }
  }

  static void load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
    GtkView* view = self(data);
    auto keep = view->shared_from_this();
    const char* uri = webkit_web_view_get_uri(web_view);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        view->load_failed_before_commit_ = false;
        view->load_refused_ = false;
        view->load_started_reported_ = false;
        view->provisional_ = true;
        view->load_settled();
        return;
      case WEBKIT_LOAD_REDIRECTED:
        return;
      case WEBKIT_LOAD_COMMITTED:
        view->release_spare();
        view->provisional_ = false;
        view->superseded_ = false;
        view->committed_uri_ = uri ? uri : "";
        view->publish_address();
        if (!view->load_started_reported_) {
          view->load_started_reported_ = true;
          report_load(view, PageLoadEvent::Phase::Started, uri);
        }
        return;
      case WEBKIT_LOAD_FINISHED:
        view->provisional_ = false;
        if (view->load_refused_ || view->load_failed_before_commit_) return;
        follow_document(view, uri);
        report_load(view, PageLoadEvent::Phase::Finished, uri);
        return;
    }
  }

  // The document's own address changes within its origin (history pushState,
  // fragments). WebKit's address also moves to every load asked for, before it starts.
  static void follow_document(GtkView* view, const char* uri) {
    if (!uri) return;
    auto now = Url::parse(uri);
    auto was = Url::parse(view->committed_uri_);
    if (now.ok() && was.ok() && now->origin() != "null" && now->origin() == was->origin()) {
      view->committed_uri_ = uri;
      view->publish_address();
    }
  }

  // Outside any load (pending, provisional or still loading) the address is the
  // document's.
  static void uri_changed(WebKitWebView* web_view, GParamSpec*, gpointer data) {
    GtkView* view = self(data);
    // provisional_ spans the time from the start of a load to its commit or failure; WebKit's own
    // flag covers the rest of the loading.
    if (view->provisional_ || webkit_web_view_is_loading(web_view)) return;
    follow_document(view, webkit_web_view_get_uri(web_view));
  }

  // A main-frame load that fails before it commits (refused, unreachable, turned into
  // a download) leaves the page as it was, never an error page. One that was waiting
  // for its frame gets its main-frame answer here; it stays refused whatever it says.
  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* failing_uri,
                              GError* error, gpointer data) {
    GtkView* view = self(data);
    auto keep = view->shared_from_this();
    view->release_spare();
    view->load_settled();
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) return FALSE;
    view->load_failed_before_commit_ = true;
    view->provisional_ = false;
    bool cancelled = error && error->domain == WEBKIT_NETWORK_ERROR &&
                     error->code == WEBKIT_NETWORK_ERROR_CANCELLED;
    // A main-frame load held in the web process fails under the address it was given
    // there, or is cancelled by its load again: its answer comes with
    // vtl.main-frame-load. One let through that failed before any response tells the
    // handler why.
    if (!cancelled && is_http(failing_uri)) {
      bool let_through = take(view->decided_, failing_uri) ||
                         (take(view->ask_with_frame_, failing_uri) &&
                          allowed_in(view, failing_uri, true));
      if (let_through) {
        report_load(view, PageLoadEvent::Phase::Failed, failing_uri,
                    error && error->message ? error->message : "the page could not be loaded");
      }
    }
    return TRUE;
  }

  // Runs while the page's window.open waits, so the handler must create the window before it
  // returns. The opener object carries this view to GtkView::create and brings the new widget
  // back; null refuses the new window.
  static GtkWidget* create(WebKitWebView* web_view, WebKitNavigationAction* action, gpointer data) {
    GtkView* view = self(data);
    const auto& handler = view->options_.handlers.on_new_window;
    if (!handler) return nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto url = Url::parse(uri ? uri : "");
    if (!url.ok()) return nullptr;
    auto opener = std::make_shared<GtkOpenerConfig>(web_view);
    NewWindowRequest request{*url, NewWindowFeatures{std::nullopt, std::nullopt, opener}};
    // WebKitWindowProperties reads 0 until "ready-to-show"; the features come from the
    // frame's window.open, told just before. A link's target="_blank" has none.
    if (auto pending = std::exchange(view->pending_open_, std::nullopt);
        pending && uri && pending->url == uri) {
      // The features were told in a separate message and are used when their address equals the
      // requested one. They are taken out of pending_open_ in either case, so they cannot apply to
      // a later window.
      RequestedGeometry geometry = parse_window_features(pending->features);
      request.features.size = geometry.size;
      request.features.position = geometry.position;
    }
    NewWindowResponse response;
    try {
      response = handler(request);
    } catch (...) {
      return nullptr;
    }
    auto window = std::dynamic_pointer_cast<GtkWin>(response.window);
    // A refusal, a window of another kind or a window whose view was not made from this opener
    // ends without a popup.
    if (!window || !opener->created) return nullptr;
    auto created = window->main_view();
    // WebKit expects the widget that was made as related to the opener, so the window's main view
    // must be exactly that one.
    if (!created || created->native() != opener->created) return nullptr;
    std::weak_ptr<GtkWin> weak = window;
    // The window is held weakly: the signal belongs to the widget inside that window, and a strong
    // pointer would tie the two together. The closure deletes the small heap object when the
    // signal is disconnected.
    g_signal_connect_data(
        opener->created, "ready-to-show", G_CALLBACK(+[](WebKitWebView* v, gpointer d) {
          auto* w = static_cast<std::weak_ptr<GtkWin>*>(d);
          if (auto win = w->lock()) win->ready_to_show(webkit_web_view_get_window_properties(v));
        }),
        new std::weak_ptr<GtkWin>(weak),
        [](gpointer d, GClosure*) { delete static_cast<std::weak_ptr<GtkWin>*>(d); },
        GConnectFlags(0));
    // WebKit loads the requested address into it and keeps the opener's handle working.
    return GTK_WIDGET(opener->created);
  }

  // What the window.open wrapper of the web process extension tells.
  static gboolean user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    GtkView* view = self(data);
    auto keep = view->shared_from_this();
    std::string_view name = webkit_user_message_get_name(message);
    if (name == "vtl.open") {
      GVariant* params = webkit_user_message_get_parameters(message);
      view->pending_open_.reset();
      if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) {
        const char* url = nullptr;
        const char* features = nullptr;
        g_variant_get(params, "(&s&s)", &url, &features);
        view->pending_open_ = GtkView::PendingOpen{url, features};
      }
      return TRUE;
    }
    if (name == "vtl.main-frame-load") {
      // Its request never left; the load it belonged to fails, leaving the page.
      GVariant* params = webkit_user_message_get_parameters(message);
      if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
        const char* uri = nullptr;
        g_variant_get(params, "(&s)", &uri);
        if (take(view->ask_with_frame_, uri) && allowed_in(view, uri, true) && view->view_) {
          remember(view->main_allowed_, uri);
          view->load(uri);
        }
      }
      return TRUE;
    }
    if (name == "vtl.document") {
      GVariant* params = webkit_user_message_get_parameters(message);
      if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
        const char* token = nullptr;
        g_variant_get(params, "(&s)", &token);
        std::string_view text = token;
        // Hexadecimal only: it is written into scripts.
        bool hex = !text.empty() && text.find_first_not_of("0123456789abcdef") == text.npos;
        view->document_ = hex ? token : "";
      }
      return TRUE;
    }
    if (name == "vtl.open-done") {
      view->pending_open_.reset();  // a blocked or failed call leaves nothing behind
      return TRUE;
    }
    return FALSE;
  }

  static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    // Double and triple clicks arrive as event types of their own and are not recorded. FALSE lets
    // the press go on to the page.
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
      self(data)->last_press = GtkView::Press{event->button, static_cast<gint>(event->x_root),
                                              static_cast<gint>(event->y_root), event->time};
    }
    return FALSE;
  }

  // ---- Permissions: camera and microphone only; other requests keep WebKit's way.
  static void ask_user(GtkView* view, WebKitPermissionRequest* request, const char* what) {
    // Shows a question without waiting for the answer; the request stays open until the dialog
    // responds or is destroyed. Without a window the dialog has no parent.
    auto window = view->window_.lock();
    GtkWindow* parent = window ? window->native() : nullptr;
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_NONE, "Allow this page to use your %s?", what);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Don't Allow", GTK_RESPONSE_REJECT, "Allow",
                           GTK_RESPONSE_ACCEPT, nullptr);
    // The request is answered exactly once: deny when the dialog goes away unanswered.
    g_object_set_data_full(
        G_OBJECT(dialog), "vtl-request", g_object_ref(request), +[](gpointer r) {
          // Runs when the dialog is destroyed with the request still attached, for example
          // together with its parent window.
          webkit_permission_request_deny(WEBKIT_PERMISSION_REQUEST(r));
          g_object_unref(r);
        });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
                       // Stealing the data takes the request off the dialog without running the
                       // function that denies it, so destroying the dialog below does not answer a
                       // second time. The reference taken with it is released here.
                       auto* r = static_cast<WebKitPermissionRequest*>(
                           g_object_steal_data(G_OBJECT(d), "vtl-request"));
                       if (r) {
                         // Closing the dialog by other means than its buttons also arrives as a
                         // response and counts as a denial.
                         if (response == GTK_RESPONSE_ACCEPT) {
                           webkit_permission_request_allow(r);
                         } else {
                           webkit_permission_request_deny(r);
                         }
                         g_object_unref(r);
                       }
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     nullptr);
    gtk_widget_show(dialog);
  }

  // Asks the application once for each device and joins the answers into one, because WebKit takes
  // a single answer for the whole request.
  static gboolean permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                     gpointer data) {
    GtkView* view = self(data);
    // FALSE leaves the request to WebKit, as does the case below where the application has no
    // permission handler.
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    auto app = view->app_.lock();
    if (!app || !app->spec().on_permission) return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    bool audio = webkit_user_media_permission_is_for_audio_device(media);
    bool video = webkit_user_media_permission_is_for_video_device(media);
    std::vector<int> kinds;
    if (audio) kinds.push_back(kPermissionMicrophone);
    if (video) kinds.push_back(kPermissionCamera);
    // A media request for neither device is still put to the application, so it is not allowed
    // unasked.
    if (kinds.empty()) kinds.push_back(kPermissionOther);
    auto web_view = std::static_pointer_cast<WebView>(view->shared_from_this());
    bool deny = false, prompt = false;
    for (int kind : kinds) {
      // Deny is the starting value, so a handler that throws has denied.
      PermissionDecision decision = PermissionDecision::Deny;
      try {
        decision = app->spec().on_permission(web_view, kind);
      } catch (...) {
      }
      if (decision == PermissionDecision::Deny) deny = true;
      if (decision == PermissionDecision::Prompt) prompt = true;
    }
    // The strictest answer wins: a denial for one device denies the request, then a prompt goes
    // before an allowance. With the microphone allowed and the camera on prompt, one dialog asks
    // about "camera and microphone".
    if (deny) {
      webkit_permission_request_deny(request);
    } else if (prompt) {
      ask_user(view, request,
               audio && video ? "camera and microphone"
               : video        ? "camera"
               : audio        ? "microphone"
                              : "capture devices");
    } else {
      webkit_permission_request_allow(request);
    }
    return TRUE;
  }

  // ---- File drags over the view, taken from WebKit.
  static std::vector<std::filesystem::path> paths_of(GtkSelectionData* data) {
    std::vector<std::filesystem::path> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return paths;
    for (gchar** u = uris; *u; ++u) {
      // Addresses that are not local files give null and are left out, so the list may be shorter
      // than what was dragged, or empty.
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
    return paths;
  }

  static bool is_file_drag(GtkWidget* widget, GdkDragContext* context) {
    // Compares what the drag offers with a list of the URI targets; a drag of plain text finds no
    // match and stays with WebKit.
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    GdkAtom found = gtk_drag_dest_find_target(widget, context, targets);
    gtk_target_list_unref(targets);
    return found != GDK_NONE;
  }

  // Without an application or a handler, or when the handler throws, the answer is false and the
  // drag goes on.
  static bool deliver_drag(GtkView* view, DragDropEvent event) {
    auto app = view->app_.lock();
    if (!app || !app->spec().on_drag_drop) return false;
    try {
      return app->spec().on_drag_drop(std::static_pointer_cast<WebView>(view->shared_from_this()),
                                      event);
    } catch (...) {
      return false;
    }
  }

  static void cancel_pending_leave(GtkView* view) {
    // An id of 0 means that no timer is waiting. It is reset at once because GLib warns about
    // removing a source that no longer exists.
    if (view->drag_leave_source_) {
      g_source_remove(view->drag_leave_source_);
      view->drag_leave_source_ = 0;
    }
  }

  static gboolean drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                              guint time, gpointer data) {
    GtkView* view = self(data);
    if (!is_file_drag(widget, context)) return FALSE;
    // Movement after a leave shows that the drag is still here, so the waiting Leave is dropped.
    cancel_pending_leave(view);
    view->last_drag_position_ = PhysicalPosition{x, y};
    // The first movement brings a position but no paths. drag_inside_ is set now and
    // drag_entering_ stays on until drag_data_received has the paths, so the application gets
    // Enter before the first Over.
    if (!view->drag_inside_) {
      view->drag_inside_ = true;
      view->drag_entering_ = true;
      GdkAtom target = gdk_atom_intern_static_string("text/uri-list");
      gtk_drag_get_data(widget, context, target, time);  // Enter once the paths arrive
    } else if (!view->drag_entering_) {
      DragDropEvent event;
      event.kind = DragDropEvent::Kind::Over;
      event.position = *view->last_drag_position_;
      deliver_drag(view, event);
    }
    // Tells the source that a copy is accepted here.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static gboolean drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                            gpointer data) {
    GtkView* view = self(data);
    if (!is_file_drag(widget, context)) return FALSE;
    // The leave that came just before this drop has started a timer; left running, it would be
    // about a drag that has ended in a drop.
    cancel_pending_leave(view);
    // The paths are asked for again, and this flag tells drag_data_received that they belong to
    // the drop and not to the entry.
    view->drag_dropping_ = true;
    view->last_drag_position_ = PhysicalPosition{x, y};
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void drag_data_received(GtkWidget*, GdkDragContext* context, gint x, gint y,
                                 GtkSelectionData* selection, guint, guint time, gpointer data) {
    GtkView* view = self(data);
    // Data that no file drag asked for is left to WebKit.
    if (!view->drag_inside_ && !view->drag_dropping_) return;
    g_signal_stop_emission_by_name(view->view_, "drag-data-received");
    DragDropEvent event;
    event.paths = paths_of(selection);
    // The position kept from the last movement or drop is preferred over the arguments of this
    // signal.
    event.position = view->last_drag_position_.value_or(PhysicalPosition{x, y});
    // A drop clears the three flags before the handler runs, so the next drag starts again with
    // Enter.
    if (view->drag_dropping_) {
      view->drag_dropping_ = false;
      view->drag_inside_ = false;
      view->drag_entering_ = false;
      event.kind = DragDropEvent::Kind::Drop;
      deliver_drag(view, event);
      // Ends the drag at the source as successful; the second flag is FALSE because the files were
      // copied and the source must not delete them.
      gtk_drag_finish(context, TRUE, FALSE, time);
      return;
    }
    if (view->drag_entering_) {
      view->drag_entering_ = false;
      event.kind = DragDropEvent::Kind::Enter;
      deliver_drag(view, event);
    }
  }

  // GTK sends "drag-leave" before "drag-drop"; a leave is only real when no drop follows.
  static void drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    GtkView* view = self(data);
    if (!view->drag_inside_) return;
    g_signal_stop_emission_by_name(view->view_, "drag-leave");
    cancel_pending_leave(view);
    // Waits 50 ms for a drop before it believes the leave. The timer holds the bare view pointer,
    // so the destructor and forget_native both remove it.
    view->drag_leave_source_ = g_timeout_add(
        50,
        +[](gpointer d) -> gboolean {
          GtkView* v = static_cast<GtkView*>(d);
          // Returning G_SOURCE_REMOVE ends this source, so the id is cleared first and
          // cancel_pending_leave will not try to remove it again.
          v->drag_leave_source_ = 0;
          if (v->drag_inside_ && !v->drag_dropping_) {
            v->drag_inside_ = false;
            v->drag_entering_ = false;
            DragDropEvent event;
            event.kind = DragDropEvent::Kind::Leave;
            deliver_drag(v, event);
          }
          return G_SOURCE_REMOVE;
        },
        view);
  }

  static void destroy(GtkWidget*, gpointer data) { self(data)->forget_native(); }
};

// ---- GtkView ----------------------------------------------------------------------

GtkView::GtkView(std::shared_ptr<GtkApp> app, std::shared_ptr<GtkWin> window, Options options)
    : app_(std::move(app)), window_(std::move(window)), options_(std::move(options)) {}

GtkView::~GtkView() {
  if (drag_leave_source_) g_source_remove(drag_leave_source_);
  release_spare();
}

void GtkView::release_spare() {
  if (spare_) g_object_unref(std::exchange(spare_, nullptr));
}

WindowPtr GtkView::window() const {
  return window_.lock();
}

AppHandle GtkView::app() const {
  return app_.lock();
}

extern const char* const kDragRegionScript;

void GtkView::set_background(const Rgba& color) {
  options_.background = color;
  if (!view_ || options_.transparent) return;
  GdkRGBA gdk = to_gdk(color);
  webkit_web_view_set_background_color(view_, &gdk);
}

void GtkView::create() {
  auto app = app_.lock();
  if (!app) return;
  auto* opener = dynamic_cast<GtkOpenerConfig*>(options_.opener.get());
  if (!opener && !options_.child) spare_ = app->take_spare_view();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto add_script = [&](const std::string& source, WebKitUserContentInjectedFrames frames) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  for (const Plugin& plugin : app->spec().plugins) {
    if (!plugin.init_script_all_frames.empty()) {
      add_script(plugin.init_script_all_frames, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    }
  }
  add_script(kDragRegionScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  for (const std::string& source : options_.main_frame_init_scripts) {
    add_script(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  }

  if (spare_) {
    // In the spare view's web process, started at launch, but with a history of its own:
    // the page's first entry is its own, never the spare's about:blank.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", spare_,
                                         "user-content-manager", content, nullptr));
  } else if (opener) {
    // On the opener's settings, as window.open's page expects the features its opener has.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener->related,
                                         "settings", webkit_web_view_get_settings(opener->related),
                                         "user-content-manager", content, nullptr));
    opener->created = view_;
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context(),
                                         "user-content-manager", content, nullptr));
  }
  g_object_unref(content);

  if (options_.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else if (options_.background) {
    GdkRGBA color = to_gdk(*options_.background);
    webkit_web_view_set_background_color(view_, &color);
  }

  g_signal_connect(view_, "decide-policy", G_CALLBACK(ViewSignals::decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(ViewSignals::load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(ViewSignals::load_failed), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(ViewSignals::uri_changed), this);
  g_signal_connect(view_, "create", G_CALLBACK(ViewSignals::create), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(ViewSignals::permission_request), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(ViewSignals::button_press), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(ViewSignals::user_message), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(ViewSignals::destroy), this);
  if (options_.file_drop_enabled) {
    // Connected before WebKit's class handlers run, so file drags never reach the page.
    g_signal_connect(view_, "drag-motion", G_CALLBACK(ViewSignals::drag_motion), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(ViewSignals::drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(ViewSignals::drag_data_received),
                     this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(ViewSignals::drag_leave), this);
  }
  connect_bridge(*this, view_);
  publish_address();

  auto self = std::static_pointer_cast<GtkView>(shared_from_this());
  app->register_view(self);
  for (const Plugin& plugin : app->spec().plugins) {
    if (!plugin.on_webview_ready) continue;
    try {
      plugin.on_webview_ready(self);
    } catch (...) {
    }
  }
}

void GtkView::start() {
  if (!view_ || is_popup()) return;
  load(webview_url_to_uri(options_.url));
}

void GtkView::load(const std::string& uri) {
  if (!view_) return;
  if (load_unstarted_) {
    next_load_ = uri;
    return;
  }
  // A script address runs in the page and a move to a fragment of the document stays in
  // it: neither starts a load. Compared as parsed, as WebKit compares them.
  auto url = Url::parse(uri);
  auto now = Url::parse(committed_uri_);
  bool same_document = url.ok() && now.ok() && url->fragment().has_value() &&
                       ViewSignals::without_fragment(url->href().c_str()) ==
                           ViewSignals::without_fragment(now->href().c_str());
  load_unstarted_ = !same_document && !(url.ok() && url->scheme() == "javascript");
  webkit_web_view_load_uri(view_, uri.c_str());
}

void GtkView::load_settled() {
  load_unstarted_ = false;
  superseded_ = false;
  if (auto next = std::exchange(next_load_, std::nullopt)) {
    superseded_ = true;
    load(*next);
  }
}

void GtkView::forget_native() {
  auto keep = shared_from_this();
  if (!view_) return;
  g_signal_handlers_disconnect_by_data(view_, this);
  view_ = nullptr;
  load_unstarted_ = false;
  superseded_ = false;
  next_load_.reset();
  publish_address();
  release_spare();
  if (drag_leave_source_) {
    g_source_remove(drag_leave_source_);
    drag_leave_source_ = 0;
  }
  if (auto app = app_.lock()) app->view_gone(this);
  if (auto window = window_.lock(); window && is_child()) window->remove_child(this);
}

struct DownloadSignals {
  // The state of one download, attached to the WebKitDownload and deleted with it. The view is
  // held weakly, so a long download does not keep a closed view alive.
  struct State {
    std::weak_ptr<GtkView> view;
    std::string url;
    std::optional<std::filesystem::path> path;
    bool failed = false;
    bool done = false;  // cancelled by the handler, or Finished reported
  };

  static gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* s = static_cast<State*>(data);
    auto view = s->view.lock();
    auto url = Url::parse(s->url);
    // FALSE leaves the choice of a destination to WebKit.
    if (!view || !url.ok()) return FALSE;
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // The user's download folder may not be configured; then "Downloads" in the home folder is
    // proposed. The file name falls back to "download" when none is suggested.
    std::filesystem::path dir = folder ? std::filesystem::path(folder)
                                       : std::filesystem::path(g_get_home_dir()) / "Downloads";
    std::string name = suggested && *suggested ? suggested : "download";
    DownloadEvent event{DownloadRequested{*url, dir / name}};
    // Stays false when the handler throws, which cancels the download just like a refusal.
    bool go_on = false;
    try {
      go_on = view->options_.handlers.on_download(view, event);
    } catch (...) {
    }
    // Read back from the event after the call, so the destination used is the one the event holds
    // once the handler has run.
    s->path = std::get<DownloadRequested>(event.event).destination;
    // The conversion needs an absolute path; a relative one gives null and the download is
    // cancelled too.
    gchar* uri = go_on ? g_filename_to_uri(s->path->c_str(), nullptr, nullptr) : nullptr;
    if (!uri) {
      // Set before cancelling, because the cancellation leads to the "finished" signal, which must
      // then report nothing.
      s->done = true;
      webkit_download_cancel(download);
      return TRUE;
    }
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
  }

  static void failed(WebKitDownload*, GError*, gpointer data) {
    // Just a note: WebKit raises "finished" after a failure too, and the result is reported from
    // there, once.
    static_cast<State*>(data)->failed = true;
  }

  static void finished(WebKitDownload*, gpointer data) {
    auto* s = static_cast<State*>(data);
    auto view = s->view.lock();
    auto url = Url::parse(s->url);
    // Also silent when the view has gone, as the handler is called with the view.
    if (s->done || !view || !url.ok()) return;
    s->done = true;
    DownloadEvent event{DownloadFinished{*url, s->path, !s->failed}};
    try {
      view->options_.handlers.on_download(view, event);
    } catch (...) {
    }
  }
};

void GtkView::download_started(WebKitDownload* download) {
  // Without a handler no signal is connected, and the download goes WebKit's own way.
  if (!options_.handlers.on_download) return;
  using State = DownloadSignals::State;
  auto* state = new State;
  state->view = std::static_pointer_cast<GtkView>(shared_from_this());
  state->url = webkit_uri_request_get_uri(webkit_download_get_request(download));
  g_object_set_data_full(G_OBJECT(download), "vtl-download", state,
                         [](gpointer p) { delete static_cast<State*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(DownloadSignals::decide_destination),
                   state);
  g_signal_connect(download, "failed", G_CALLBACK(DownloadSignals::failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(DownloadSignals::finished), state);
}

template <class F>
auto GtkView::on_view(F fn) const {
  // The captured pointer keeps the GtkView alive while the call waits for the main thread. The
  // widget can still go in the meantime, so view_ is tested there, right before use.
  auto self = std::static_pointer_cast<const GtkView>(shared_from_this());
  return MainThread::call([self, fn = std::move(fn)]() mutable -> decltype(fn(self->view_)) {
    if (!self->view_) return Error{"the web view " + self->label() + " is gone"};
    return fn(self->view_);
  });
}

void GtkView::publish_address() {
  std::lock_guard lock(address_mutex_);
  address_.live = view_ != nullptr;
  address_.committed = committed_uri_;
}

Result<std::string> GtkView::url() const {
  std::lock_guard lock(address_mutex_);
  if (!address_.live) return Error{"the web view " + label() + " is gone"};
  if (address_.committed.empty()) return Error{"the web view has no address"};
  return address_.committed;
}

Status GtkView::navigate(const std::string& url) {
  auto self = std::static_pointer_cast<GtkView>(shared_from_this());
  return on_view([self, url](WebKitWebView*) -> Status {
    self->load(url);
    return {};
  });
}

Status GtkView::reload() {
  return on_view([](WebKitWebView* v) -> Status {
    webkit_web_view_reload(v);
    return {};
  });
}

Status GtkView::reload_bypass_cache() {
  return on_view([](WebKitWebView* v) -> Status {
    webkit_web_view_reload_bypass_cache(v);
    return {};
  });
}

// WebKit's own evaluation, which runs as from a user action. The script ends in a
// function, a value WebKit does not hand back: a result it can hand back is rebuilt in
// this process, in a JavaScript context made for it (about 6 MiB more at the peak),
// whether or not anyone asks for it.
Status GtkView::eval(const std::string& script) {
  return on_view([script](WebKitWebView* v) -> Status {
    std::string source = script + "\n;(function () {})";
    webkit_web_view_evaluate_javascript(v, source.c_str(), static_cast<gssize>(source.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
  });
}

Result<DocumentId> GtkView::document() const {
  return on_view([this](WebKitWebView*) -> Result<DocumentId> {
    if (document_.empty()) return Error{"the web view has no document yet"};
    return DocumentId{document_};
  });
}

// The check is made again where the script runs, by the web process extension
// (bridge_extension.cpp), in a world of its own: a new document may already run there
// while its news is still on the way here.
Status GtkView::eval_in(const DocumentId& document, const std::string& script) {
  return on_view([this, document, script](WebKitWebView* v) -> Status {
    if (document_.empty() || document.value != document_) {
      return Error{"the web view shows another document"};
    }
    std::string source = "if (documentIs('" + document.value + "')) {\n" + script +
                         "\n}\n;(function () {})";
    webkit_web_view_evaluate_javascript(v, source.c_str(), static_cast<gssize>(source.size()),
                                        kDocumentScriptsWorld, nullptr, nullptr, nullptr, nullptr);
    return {};
  });
}

Status GtkView::set_zoom(double factor) {
  return on_view([factor](WebKitWebView* v) -> Status {
    // Written as a negation so that NaN, for which each comparison is false, is refused too.
    if (!(factor > 0)) return Error{"the zoom factor must be above 0"};
    webkit_web_view_set_zoom_level(v, factor);
    return {};
  });
}

Result<double> GtkView::zoom() const {
  return on_view(
      [](WebKitWebView* v) -> Result<double> { return webkit_web_view_get_zoom_level(v); });
}

Status GtkView::open_devtools() {
  return on_view([](WebKitWebView* v) -> Status {
    // The inspector is available only with developer extras turned on, so this comes first. The
    // setting stays on afterwards and also holds for popups that share these settings.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(v), TRUE);
    webkit_web_inspector_show(webkit_web_view_get_inspector(v));
    return {};
  });
}

Status GtkView::close_devtools() {
  return on_view([](WebKitWebView* v) -> Status {
    webkit_web_inspector_close(webkit_web_view_get_inspector(v));
    return {};
  });
}

Result<bool> GtkView::is_devtools_open() const {
  return on_view([](WebKitWebView* v) -> Result<bool> {
    // The inspector has a web view of its own just while it is open.
    return webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(v)) != nullptr;
  });
}

Status GtkView::set_position(LogicalPosition position) {
  return on_view([this, position](WebKitWebView* v) -> Status {
    if (!is_child() || !child_rect) return Error{"only a child web view can be moved"};
    // Rounded to the nearest whole unit, with halves away from zero: 10.5 becomes 11. The resize
    // request makes GTK lay the widgets out again, which is when a changed child_rect can take
    // effect.
    child_rect->x = static_cast<int>(std::lround(position.x));
    child_rect->y = static_cast<int>(std::lround(position.y));
    gtk_widget_queue_resize(GTK_WIDGET(v));
    return {};
  });
}

Status GtkView::set_size(LogicalSize size) {
  return on_view([this, size](WebKitWebView* v) -> Status {
    if (!is_child() || !child_rect) return Error{"only a child web view can be resized"};
    // At least 1 in each direction: a width of 0.4 rounds to 0 and is raised to 1.
    child_rect->width = std::max(1, static_cast<int>(std::lround(size.width)));
    child_rect->height = std::max(1, static_cast<int>(std::lround(size.height)));
    gtk_widget_queue_resize(GTK_WIDGET(v));
    return {};
  });
}

Status GtkView::show() {
  return on_view([](WebKitWebView* v) -> Status {
    gtk_widget_show(GTK_WIDGET(v));
    return {};
  });
}

Status GtkView::hide() {
  return on_view([](WebKitWebView* v) -> Status {
    gtk_widget_hide(GTK_WIDGET(v));
    return {};
  });
}

Status GtkView::close() {
  return on_view([this](WebKitWebView* v) -> Status {
    // The main view and its window go together, so the window is closed; if it has gone already,
    // that counts as success.
    if (!is_child()) {
      if (auto window = window_.lock()) return window->close();
      return {};
    }
    // Destroying the widget raises "destroy", and forget_native then clears view_ and takes the
    // child out of its window.
    gtk_widget_destroy(GTK_WIDGET(v));
    return {};
  });
}

// On the main thread the task runs before this returns, and a missing view is reported. From
// another thread the task is queued without waiting: the answer tells just whether it was queued,
// and a view that has gone by then means that the task is skipped.
Status GtkView::with_native(std::function<void(NativeWebView)> task) {
  auto self = std::static_pointer_cast<GtkView>(shared_from_this());
  auto run = [self, task = std::move(task)]() -> Status {
    if (!self->view_) return Error{"the web view " + self->label() + " is gone"};
    task(NativeWebView{self->view_});
    return {};
  };
  if (MainThread::is_current()) return run();
  return MainThread::post([run]() { (void)run(); });
}

}  // namespace vtl::fw::gtk
