// The clipboard's file lists from the CLIPBOARD selection: "text/uri-list" for file
// addresses, "x-special/gnome-copied-files" (an action line, then one address a line)
// for the file managers' list of copied files; its TARGETS tell which are there.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "vtl/native/clipboard.h"

namespace vtl::native {

namespace {

// A local file path, or none for another scheme, another host or a bad escape.
std::optional<std::string> local_path_of(const char* uri) {
  gchar* host = nullptr;
  gchar* file = g_filename_from_uri(uri, &host, nullptr);
  std::optional<std::string> path;
  if (file && (!host || std::string_view(host) == "localhost")) path = std::string(file);
  g_free(file);
  g_free(host);
  return path;
}

ClipboardPaths paths_of_uri_list(const std::string& text) {
  ClipboardPaths paths;
  gchar** uris = g_uri_list_extract_uris(text.c_str());
  for (gchar** uri = uris; uri && *uri; ++uri) paths.push_back(local_path_of(*uri));
  g_strfreev(uris);
  return paths;
}

ClipboardPaths paths_of_copied_files(const std::string& text) {
  ClipboardPaths paths;
  gchar** lines = g_strsplit(text.c_str(), "\n", -1);
  // The first line is the action ("copy" or "cut").
  for (gchar** line = lines && *lines ? lines + 1 : lines; line && *line; ++line) {
    g_strstrip(*line);
    if (**line == '\0') continue;
    paths.push_back(local_path_of(*line));
  }
  g_strfreev(lines);
  return paths;
}

constexpr const char* kFileUrlsTarget = "text/uri-list";
constexpr const char* kFileNamesTarget = "x-special/gnome-copied-files";

const char* target_of(ClipboardFileList list) {
  return list == ClipboardFileList::FileUrls ? kFileUrlsTarget : kFileNamesTarget;
}

void targets_received(GtkClipboard*, GdkAtom* atoms, gint count, gpointer user_data) {
  std::unique_ptr<ClipboardOffersCallback> done(static_cast<ClipboardOffersCallback*>(user_data));
  const GdkAtom file_urls = gdk_atom_intern_static_string(kFileUrlsTarget);
  const GdkAtom file_names = gdk_atom_intern_static_string(kFileNamesTarget);
  ClipboardOffers offers;
  for (gint i = 0; atoms && i < count; ++i) {
    offers.file_urls = offers.file_urls || atoms[i] == file_urls;
    offers.file_names = offers.file_names || atoms[i] == file_names;
  }
  (*done)(offers);
}

struct Request {
  ClipboardFileList list;
  ClipboardPathsCallback done;
};

void received(GtkClipboard*, GtkSelectionData* data, gpointer user_data) {
  std::unique_ptr<Request> request(static_cast<Request*>(user_data));
  gint length = data ? gtk_selection_data_get_length(data) : -1;
  if (length < 0) {
    request->done(std::nullopt);
    return;
  }
  const guchar* bytes = gtk_selection_data_get_data(data);
  std::string text(reinterpret_cast<const char*>(bytes), bytes ? static_cast<size_t>(length) : 0);
  // The text stops at a NUL, as GLib's parsers would read it.
  text.resize(std::string_view(text.c_str()).size());
  request->done(request->list == ClipboardFileList::FileUrls ? paths_of_uri_list(text)
                                                             : paths_of_copied_files(text));
}

}  // namespace

void read_clipboard_offers(ClipboardOffersCallback done) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) {
    done({});
    return;
  }
  // One TARGETS conversion; GTK calls back also when it fails (no owner).
  gtk_clipboard_request_targets(clipboard, targets_received,
                                new ClipboardOffersCallback(std::move(done)));
}

void read_clipboard_file_list(ClipboardFileList list, ClipboardPathsCallback done) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) {
    done(std::nullopt);
    return;
  }
  gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string(target_of(list)),
                                 received, new Request{list, std::move(done)});
}

}  // namespace vtl::native
