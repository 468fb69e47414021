// What the shell hears of a web view's page beyond the framework's handlers: pointer
// lock, JavaScript panels and the page's own request to close its window.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "vtl/fw/app.h"

namespace vtl::native {

struct PageHooks {
  // A request for pointer lock; it is granted after the hook ran.
  std::function<void()> pointer_lock_requested;
  // The page lost pointer lock, committed a new load, or its web process ended.
  std::function<void()> pointer_lock_lost;
  std::function<void(const std::string& message)> alert;
  std::function<bool(const std::string& message)> confirm;
  // None: the prompt yields null.
  std::function<std::optional<std::string>(const std::string& prompt,
                                           const std::string& default_text)>
      prompt;
  // The page called window.close(); the platform closes nothing by itself.
  std::function<void(fw::NativeWebView view)> page_closed;
};

// Main thread. Answers false when the view cannot carry hooks (nothing is changed);
// hooks installed earlier on the same view are replaced.
bool install_page_hooks(fw::NativeWebView view, PageHooks hooks);

// A mark that lives as long as the native view.
void set_close_with_page_mark(fw::NativeWebView view);
bool has_close_with_page_mark(fw::NativeWebView view);

}  // namespace vtl::native
