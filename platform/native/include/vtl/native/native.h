// Operations on the platform's native objects that the shell performs through
// WebView::with_native (on the main thread).
#pragma once

#include "vtl/fw/app.h"
#include "vtl/result.h"

namespace vtl::native {

// A reload that revalidates everything with the server.
Status reload_from_origin(fw::NativeWebView view);

}  // namespace vtl::native
