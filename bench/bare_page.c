/* The round-trip baselines of perf_table.py: one GTK window with one WebKitWebView on a
 * URL, whose page gets a script message handler "bench" with replies, and whose
 * window.open makes a new window of the same kind (its window.close closes it).
 *
 *   bench_bare_page URL             the page
 *   bench_bare_page --own-clipboard URI...
 *                                   holds the CLIPBOARD with the URIs as text/uri-list
 *                                   until killed (prints "owned" once it does)
 *
 * A message is the name of what to answer: "null" answers null; "array" an empty array
 * once the CLIPBOARD's owner has been asked for its targets: the question the shell's
 * read_clipboard_files must ask before it can answer that the clipboard holds no files
 * (perf_table.py sends "array" only while nobody owns the clipboard); "files" the whole
 * job of a plain program that pastes files: it asks the CLIPBOARD for its uri-list, reads
 * each file, encodes it in base64 and answers [{base64, lastModified, name}, ...], the
 * value the shell's pages receive.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static char** g_uris;

struct Pending {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

static void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer data) {
  (void)clipboard;
  (void)atoms;
  (void)count;
  struct Pending* pending = data;
  JSCValue* answer = jsc_value_new_array(pending->context, G_TYPE_NONE);
  webkit_script_message_reply_return_value(pending->reply, answer);
  g_object_unref(answer);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  g_free(pending);
}

static JSCValue* pasted_file(JSCContext* context, const char* uri) {
  GFile* file = g_file_new_for_uri(uri);
  char* path = g_file_get_path(file);
  char* name = g_file_get_basename(file);
  g_object_unref(file);
  gchar* contents = NULL;
  gsize length = 0;
  GStatBuf info;
  JSCValue* entry = NULL;
  if (path && g_stat(path, &info) == 0 && g_file_get_contents(path, &contents, &length, NULL)) {
    gchar* text = g_base64_encode((const guchar*)contents, length);
    g_free(contents);
    GBytes* bytes = g_bytes_new_take(text, strlen(text));
    JSCValue* base64 = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    JSCValue* modified = jsc_value_new_number(context, (double)info.st_mtim.tv_sec * 1000 +
                                                           (double)(info.st_mtim.tv_nsec / 1000000));
    JSCValue* named = jsc_value_new_string(context, name);
    entry = jsc_value_new_object(context, NULL, NULL);
    jsc_value_object_set_property(entry, "base64", base64);
    jsc_value_object_set_property(entry, "lastModified", modified);
    jsc_value_object_set_property(entry, "name", named);
    g_object_unref(named);
    g_object_unref(modified);
    g_object_unref(base64);
  }
  g_free(name);
  g_free(path);
  return entry;
}

static void on_uris(GtkClipboard* clipboard, gchar** uris, gpointer data) {
  (void)clipboard;
  struct Pending* pending = data;
  GPtrArray* files = g_ptr_array_new_with_free_func(g_object_unref);
  for (gchar** uri = uris; uri && *uri; uri++) {
    JSCValue* entry = pasted_file(pending->context, *uri);
    if (entry) g_ptr_array_add(files, entry);
  }
  JSCValue* answer = jsc_value_new_array_from_garray(pending->context, files);
  g_ptr_array_unref(files);
  webkit_script_message_reply_return_value(pending->reply, answer);
  g_object_unref(answer);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  g_free(pending);
}

static gboolean on_message(WebKitUserContentManager* content, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  (void)content;
  (void)data;
  JSCContext* context = jsc_value_get_context(value);
  char* what = jsc_value_to_string(value);
  JSCValue* answer;
  if (strcmp(what, "array") == 0 || strcmp(what, "files") == 0) {
    struct Pending* pending = g_new(struct Pending, 1);
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->context = g_object_ref(context);
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (strcmp(what, "array") == 0)
      gtk_clipboard_request_targets(clipboard, on_targets, pending);
    else
      gtk_clipboard_request_uris(clipboard, on_uris, pending);
    g_free(what);
    return TRUE;
  }
  answer = jsc_value_new_null(context);
  g_free(what);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static void on_close(WebKitWebView* view, gpointer data) {
  (void)data;
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

static void on_ready_to_show(WebKitWebView* view, gpointer data) {
  (void)data;
  gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);

static WebKitWebView* new_view(WebKitWebView* related) {
  WebKitWebView* view;
  if (related) {
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related));
  } else {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", NULL);
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                     NULL);
    view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
    g_object_unref(content);
  }
  g_signal_connect(view, "create", G_CALLBACK(on_create), NULL);
  g_signal_connect(view, "close", G_CALLBACK(on_close), NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), related ? 800 : 1280, related ? 600 : 820);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  return view;
}

static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  (void)action;
  (void)data;
  WebKitWebView* created = new_view(view);
  g_signal_connect(created, "ready-to-show", G_CALLBACK(on_ready_to_show), NULL);
  return GTK_WIDGET(created);
}

static void clipboard_get(GtkClipboard* clipboard, GtkSelectionData* selection, guint info,
                          gpointer data) {
  (void)clipboard;
  (void)info;
  (void)data;
  gtk_selection_data_set_uris(selection, g_uris);
}

static void clipboard_clear(GtkClipboard* clipboard, gpointer data) {
  (void)clipboard;
  (void)data;
}

static int own_clipboard(char** uris) {
  g_uris = uris;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkTargetEntry targets[] = {{(gchar*)"text/uri-list", 0, 0}};
  if (!gtk_clipboard_set_with_data(clipboard, targets, 1, clipboard_get, clipboard_clear, NULL)) {
    fprintf(stderr, "cannot own the clipboard\n");
    return 1;
  }
  printf("owned\n");
  fflush(stdout);
  gtk_main();
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s URL | --own-clipboard URI...\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  if (strcmp(argv[1], "--own-clipboard") == 0) {
    if (argc < 3) return 2;
    return own_clipboard(argv + 2);
  }
  if (argc != 2) return 2;
  WebKitWebView* view = new_view(NULL);
  g_signal_connect(gtk_widget_get_toplevel(GTK_WIDGET(view)), "destroy", G_CALLBACK(gtk_main_quit),
                   NULL);
  webkit_web_view_load_uri(view, argv[1]);
  gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  gtk_main();
  return 0;
}
