// The framework's asset scheme, vortle://localhost/<path>, served from the embedded
// asset table. The query and fragment play no part in finding an asset.
#include <string>

#include "backend.h"

namespace vtl::fw::gtk {
namespace {

// Answers WebKit's requests for asset addresses from a table shared with the rest of the program.
// Registration hands WebKit a heap copy of this struct, which comes back as the handler's data
// pointer on each request. The handler turns the address into a table key, loads it, and ends
// every path in one shared function that builds the response.
struct SchemeData {
  std::shared_ptr<const EmbeddedAssetTable> assets;
};

void finish(WebKitURISchemeRequest* request, int status, const char* reason,
            std::vector<uint8_t> body, const std::string& mime) {
  // The body moves to the heap because WebKit reads the stream after this function has returned;
  // the GBytes deletes the vector when its last reference goes.
  auto* heap = new std::vector<uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); },
      heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // Also as a header, which is what fetch() shows the page.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request, response and stream hold their own references, so only this function's are
  // dropped here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::vector<uint8_t> text_body(std::string_view text) {
  return {text.begin(), text.end()};
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<SchemeData*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Parsing keeps percent escapes, so the path is decoded just once, below: "/a%2520b" becomes the
  // key "/a%20b", not "/a b".
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
  if (!parsed || !host || std::string_view(host) != kAssetHost || !scheme->assets) {
    // The host text belongs to the parsed URI, so this release has to follow the comparison.
    if (parsed) g_uri_unref(parsed);
    finish(request, 404, "Not Found", text_body("not found"), "text/plain");
    return;
  }
  // Keys of the table are decoded absolute paths ("/index.html").
  char* decoded = g_uri_unescape_string(g_uri_get_path(parsed), nullptr);
  // A path that cannot be unescaped gives null and is treated as empty, which becomes "/" below.
  std::string path = decoded ? decoded : "";
  g_free(decoded);
  g_uri_unref(parsed);
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');

  auto loaded = scheme->assets->load(path);
  // No entry answers 404, while an entry that fails to load answers 500 with its error text as the
  // body.
  if (!loaded) {
    finish(request, 404, "Not Found", text_body("not found"), "text/plain");
  } else if (!loaded->ok()) {
    finish(request, 500, "Internal Server Error", text_body(loaded->error()), "text/plain");
  } else {
    finish(request, 200, "OK", std::move(loaded->value()), mime_type_for_path(path));
  }
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context,
                           std::shared_ptr<const EmbeddedAssetTable> assets) {
  // WebKit owns this from the registration on and frees it through the destroy callback, so the
  // table lives at least as long as the handler.
  auto* data = new SchemeData{std::move(assets)};
  std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, data,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  // Without this, WebKit would treat the scheme's resources as mixed content inside an HTTPS page.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
}

}  // namespace vtl::fw::gtk
