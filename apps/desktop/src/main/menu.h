// The application menu and what its own items do.
#pragma once

#include <string>

#include "vtl/fw/app.h"

namespace vtl::desktop {

// English or Chinese by SYSTEM_PREFERS_CHINESE; install-cli enabled only when the
// packaged tool is found now.
Result<fw::Menu> build_app_menu(const fw::AppHandle& app);
// The menu in one language with install-cli enabled or not.
fw::Menu make_app_menu(bool chinese, bool cli_available);
void on_menu_event(const fw::AppHandle& app, const std::string& id);
// A reload that revalidates everything with the server; a failure is ignored.
void force_reload(const fw::WebViewPtr& webview);
// The script of undo and redo: vtl-edit, then the page's own command unless canceled.
std::string edit_script(const std::string& id);
// The next zoom step above or below `percent`; `percent` itself when there is none.
uint32_t zoom_step_above(uint32_t percent);
uint32_t zoom_step_below(uint32_t percent);

}  // namespace vtl::desktop
