/*
 * Adapts web views to the shell and keeps a process-wide set of the views that hold pointer lock.
 * install_webkit_tweaks posts work to the main thread, which reaches the native view and installs
 * page hooks; those hooks later update the set, show the JavaScript panels, or destroy the window
 * of a marked view. Queries and hooks share the set, so its users take its mutex first.
 * Independently of that, decide_navigation_policy turns a yes/no rule into a navigation handler
 * that also works when the platform has not yet said which frame is navigating.
 */
#include "src/webkit/webkit_plugin.h"

#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "src/main/address_rules.h"
#include "src/main/data_folder.h"
#include "src/webkit/panels.h"
#include "vtl/native/webkit_tweaks.h"

namespace vtl::desktop {

// The two capture listeners work as a pair: pointermove sums the merged moves and leaves the
// result in pending, and mousemove takes it only when the time stamps are equal. Three merged
// moves of 2, 3 and 4 make movementX read 9 on both events. The built-in getters are fetched
// before the properties are redefined, so the summing reads the original values, and the WeakMap
// lets finished events be collected.
const std::string_view MOVEMENT_FIX_SCRIPT =
    R"JS(// WebKit answers hovering mouse moves only at the end of a rendering update and merges
// the moves that arrive meanwhile into the outer event's list of coalesced events
// without adding their movement to the outer event: a page reading MouseEvent.movementX
// and movementY loses (N-1)/N of the motion when N events were merged. This puts the
// summed movement back on the outer pointermove and on its matching mousemove; the
// coalesced events keep their own.
(function () {
  if (typeof PointerEvent === 'undefined') return;
  if (typeof PointerEvent.prototype.getCoalescedEvents !== 'function') return;
  var proto = MouseEvent.prototype;
  var builtX = Object.getOwnPropertyDescriptor(proto, 'movementX');
  var builtY = Object.getOwnPropertyDescriptor(proto, 'movementY');
  if (!builtX || typeof builtX.get !== 'function') return;
  if (!builtY || typeof builtY.get !== 'function') return;
  var getX = builtX.get;
  var getY = builtY.get;
  var sums = new WeakMap();
  var pending = null;
  window.addEventListener('pointermove', function (event) {
    if (!event.isTrusted) return;
    var list = event.getCoalescedEvents();
    if (list.length <= 1) {
      pending = null;
      return;
    }
    var x = 0;
    var y = 0;
    for (var i = 0; i < list.length; i++) {
      x += getX.call(list[i]);
      y += getY.call(list[i]);
    }
    var pair = [x, y];
    sums.set(event, pair);
    pending = {timeStamp: event.timeStamp, pair: pair};
  }, true);
  window.addEventListener('mousemove', function (event) {
    if (event.isTrusted && pending !== null && event.timeStamp === pending.timeStamp) {
      sums.set(event, pending.pair);
    }
    pending = null;
  }, true);
  function redefine(name, builtin, index) {
    var own = builtin.get;
    Object.defineProperty(proto, name, {
      configurable: true,
      enumerable: builtin.enumerable,
      get: function () {
        var pair = sums.get(this);
        return pair ? pair[index] : own.call(this);
      }
    });
  }
  redefine('movementX', builtX, 0);
  redefine('movementY', builtY, 1);
})();
)JS";

namespace {

// POINTER_LOCKED_VIEWS. Weak entries ordered by owner: identity without keeping a view
// alive, and a gone view's entry never matches a later one.
struct PointerLockedViews {
  std::mutex mutex;
  std::set<std::weak_ptr<fw::WebView>, std::owner_less<std::weak_ptr<fw::WebView>>> views;
};

// The function-local static is built on the first call, and the language makes that construction
// safe across threads.
PointerLockedViews& pointer_locked_views() {
  static PointerLockedViews set;
  return set;
}

void did_request_pointer_lock(const fw::WebViewPtr& webview) {
  if (!webview) return;
  PointerLockedViews& locked = pointer_locked_views();
  std::lock_guard lock(locked.mutex);
  // Sweeps out views that went away without a lost or closed hook, so dead entries do not pile up.
  std::erase_if(locked.views, [](const auto& entry) { return entry.expired(); });
  locked.views.insert(webview);
}

void web_view_did_close(const fw::WebViewPtr& webview, fw::NativeWebView native) {
  if (!webview) return;
  // Comes before the mark check, because an unmarked view must give up its entry too.
  forget_pointer_lock(webview);
  // Only marked views (game pop-ups) close with their page; a page's own request
  // closes no shell window, game view or play window.
  if (!native::has_close_with_page_mark(native)) return;
  if (fw::WindowPtr window = webview->window()) (void)window->destroy();
}

// The hooks capture a weak pointer, so they keep no view alive; a hook that fires after the view
// is gone locks to null and changes nothing in the set.
void patch_ui_delegate(const std::weak_ptr<fw::WebView>& weak, fw::NativeWebView native) {
  native::PageHooks hooks;
  hooks.pointer_lock_requested = [weak] { did_request_pointer_lock(weak.lock()); };
  hooks.pointer_lock_lost = [weak] {
    if (fw::WebViewPtr webview = weak.lock()) forget_pointer_lock(webview);
  };
  hooks.alert = [](const std::string& message) {
    run_alert_panel(message, system_prefers_chinese());
  };
  hooks.confirm = [](const std::string& message) {
    return run_confirm_panel(message, system_prefers_chinese());
  };
  hooks.prompt = [](const std::string& prompt, const std::string& default_text) {
    return run_text_input_panel(prompt, default_text, system_prefers_chinese());
  };
  hooks.page_closed = [weak](fw::NativeWebView view) { web_view_did_close(weak.lock(), view); };
  (void)native::install_page_hooks(native, std::move(hooks));
}

}  // namespace

void install_webkit_tweaks(const fw::WebViewPtr& webview) {
  if (!webview) return;
  fw::AppHandle app = webview->app();
  if (!app) return;
  std::weak_ptr<fw::WebView> weak = webview;
  // Posted: runs once the view exists on the platform; a failure to post is ignored.
  (void)app->run_on_main_thread([weak] {
    // The view can be destroyed between the post and this call, so it is locked again here.
    fw::WebViewPtr view = weak.lock();
    if (!view) return;
    (void)view->with_native([weak](fw::NativeWebView native) { patch_ui_delegate(weak, native); });
  });
}

void mark_close_with_page(fw::NativeWebView view) {
  native::set_close_with_page_mark(view);
}

bool is_pointer_locked(const fw::WebViewPtr& webview) {
  if (!webview) return false;
  PointerLockedViews& locked = pointer_locked_views();
  std::lock_guard lock(locked.mutex);
  // The lookup compares ownership, not the address, so a new view at a reused address is not taken
  // for an old one.
  return locked.views.contains(webview);
}

bool is_pointer_locked(const fw::AppHandle& app, std::string_view label) {
  return app && is_pointer_locked(app->get_webview(label));
}

void forget_pointer_lock(const fw::WebViewPtr& webview) {
  if (!webview) return;
  PointerLockedViews& locked = pointer_locked_views();
  std::lock_guard lock(locked.mutex);
  // Erasing a view that is not in the set does nothing, so the lost and closed hooks may both run
  // for one view.
  locked.views.erase(webview);
}

void forget_pointer_lock(const fw::AppHandle& app, std::string_view label) {
  if (app) forget_pointer_lock(app->get_webview(label));
}

fw::NavigationHandler decide_navigation_policy(NavigationRule rule) {
  using Decision = fw::NavigationDecision;
  if (!rule) return [](const fw::NavigationRequest&) { return Decision::Allow; };
  return [rule = std::move(rule)](const fw::NavigationRequest& request) {
    auto answer = [](bool allow) { return allow ? Decision::Allow : Decision::Refuse; };
    // With the frame known, one run of the rule is final and its effects are not held back here.
    if (request.frame_known) {
      MainFrameNavigationScope scope(request.main_frame);
      return answer(rule(request));
    }
    auto try_frame = [&](bool main_frame, NavigationEffects& effects) {
      MainFrameNavigationScope scope(main_frame);
      bool allow = rule(request);
      // Pairs the answer with the released effects, so the comparison below covers both: two
      // refusals with different effects still count as different.
      return std::make_pair(allow, effects.release());
    };
    NavigationEffects main_effects;
    auto main = try_frame(true, main_effects);
    NavigationEffects sub_effects;
    auto sub = try_frame(false, sub_effects);
    // A rule that refuses in the main frame but allows in a subframe ends here, and run() is not
    // called for either trial.
    if (main != sub) return Decision::AskWithFrame;
    // Both trials asked for the same effects, so running one set is enough; running both would do
    // the work twice.
    main_effects.run();
    return answer(main.first);
  };
}

}  // namespace vtl::desktop
