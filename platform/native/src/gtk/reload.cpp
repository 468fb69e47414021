/*
 * Reloads a web view from its server, past the cache; a null or foreign handle gives an Error.
 */
#include <webkit2/webkit2.h>

#include "vtl/native/native.h"

namespace vtl::native {

Status reload_from_origin(fw::NativeWebView view) {
  if (!view.handle || !WEBKIT_IS_WEB_VIEW(view.handle)) return Error{"not a web view"};
  webkit_web_view_reload_bypass_cache(WEBKIT_WEB_VIEW(view.handle));
  return {};
}

}  // namespace vtl::native
