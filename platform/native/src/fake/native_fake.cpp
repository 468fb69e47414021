// The native layer over the framework's test double: a fake view's native handle is
// the FakeWebView itself.
#include "vtl/fw/testing/fake.h"
#include "vtl/native/native.h"

namespace vtl::native {

namespace {

fw::testing::FakeWebView* fake_view(fw::NativeWebView view) {
  return dynamic_cast<fw::testing::FakeWebView*>(static_cast<fw::WebView*>(view.handle));
}

}  // namespace

Status reload_from_origin(fw::NativeWebView view) {
  fw::testing::FakeWebView* fake = view.handle ? fake_view(view) : nullptr;
  if (fake == nullptr) return make_error("No web view to reload");
  return fake->reload_bypass_cache();
}

}  // namespace vtl::native
