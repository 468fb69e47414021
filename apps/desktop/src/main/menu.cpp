/*
 * Builds the application menu and carries out the items the shell handles itself. build_app_menu
 * settles the language and whether the packaged tool is present, and make_app_menu turns the two
 * answers into five submenus. Standard items get only a kind and a label; custom items carry an id
 * that comes back to on_menu_event as text, so an id must be spelled alike in both functions. The
 * handler serves the ids that need no window first, then zoom, then those that act on one target
 * window's web view. Failures of the web view calls are ignored.
 */
#include "src/main/menu.h"

#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include "src/mac_install/bundle.h"
#include "src/mac_install/cli_links.h"
#include "src/main/data_folder.h"
#include "src/main/routes.h"
// desktop_core is given no include path of the native layer; the executables link it.
#include "vtl/native/native.h"

namespace vtl::desktop {

namespace {

using fw::MenuItem;
using fw::StandardItem;

// One label in each language.
struct Label {
  const char* en;
  const char* zh;
};

// The window the menu acts on: the focused one, else "main".
fw::WindowPtr target_window(const fw::AppHandle& app) {
  // A failed focus query counts as not focused, so the search goes on. The answer may be null,
  // which on_menu_event checks before use.
  for (const fw::WindowPtr& window : app->windows()) {
    Result<bool> focused = window->is_focused();
    if (focused.ok() && *focused) return window;
  }
  return app->get_window("main");
}

void start_menu_installer(const fw::AppHandle& app) {
  try {
    // Detached, so the menu handler returns at once; the thread keeps its own copy of the app
    // handle, and nothing waits for its end.
    std::thread(install_cli_from_menu, app).detach();
  } catch (const std::exception& e) {
    // std::thread throws when no thread can be started; caught here, that costs the install and
    // not the whole application.
    std::fprintf(stderr, "Could not start the installer: %s\n", e.what());
  }
}

}  // namespace

fw::Menu make_app_menu(bool chinese, bool cli_available) {
  auto text = [chinese](Label label) { return std::string(chinese ? label.zh : label.en); };
  auto custom = [&](const char* id, Label label, std::optional<std::string> accelerator,
                    bool enabled = true) {
    return MenuItem::custom(id, text(label), enabled, std::move(accelerator));
  };
  auto standard = [&](StandardItem item, Label label) {
    return MenuItem::standard_item(item, text(label));
  };
  auto separator = MenuItem::separator;

  fw::Submenu product{
      "Vortle",
      {
          standard(StandardItem::About, {"About Vortle", "关于 Vortle"}),
          custom("check-updates", {"Check for Updates…", "检查更新…"}, std::nullopt),
          custom("install-cli", {"Install vtl Command…", "安装 vtl 命令…"}, std::nullopt,
                 cli_available),
          separator(),
          custom("settings", {"Settings…", "设置…"}, "CmdOrCtrl+,"),
          separator(),
          standard(StandardItem::Services, {"Services", "服务"}),
          separator(),
          standard(StandardItem::Hide, {"Hide Vortle", "隐藏 Vortle"}),
          standard(StandardItem::HideOthers, {"Hide Others", "隐藏其他"}),
          standard(StandardItem::ShowAll, {"Show All", "全部显示"}),
          separator(),
          standard(StandardItem::Quit, {"Quit Vortle", "退出 Vortle"}),
      }};
  fw::Submenu file{text({"File", "文件"}),
                   {standard(StandardItem::CloseWindow, {"Close Window", "关闭窗口"})}};
  // Undo and redo are custom items, unlike cut, copy and paste, so that they reach on_menu_event
  // and the page can take them over through edit_script.
  fw::Submenu edit{text({"Edit", "编辑"}),
                   {
                       custom("undo", {"Undo", "撤销"}, "CmdOrCtrl+Z"),
                       custom("redo", {"Redo", "重做"}, "Shift+CmdOrCtrl+Z"),
                       separator(),
                       standard(StandardItem::Cut, {"Cut", "剪切"}),
                       standard(StandardItem::Copy, {"Copy", "拷贝"}),
                       standard(StandardItem::Paste, {"Paste", "粘贴"}),
                       standard(StandardItem::SelectAll, {"Select All", "全选"}),
                   }};
  fw::Submenu view{
      text({"View", "显示"}),
      {
          custom("reload", {"Reload", "重新加载"}, "CmdOrCtrl+R"),
          custom("force-reload", {"Force Reload", "强制重新加载"}, "Shift+CmdOrCtrl+R"),
          custom("devtools", {"Toggle Developer Tools", "切换开发者工具"}, "Alt+CmdOrCtrl+I"),
          separator(),
          custom("zoom-reset", {"Actual Size", "实际大小"}, "CmdOrCtrl+0"),
          custom("zoom-in", {"Zoom In", "放大"}, "CmdOrCtrl+="),
          custom("zoom-out", {"Zoom Out", "缩小"}, "CmdOrCtrl+-"),
          separator(),
          standard(StandardItem::ToggleFullScreen, {"Toggle Full Screen", "切换全屏幕"}),
      }};
  fw::Submenu window{text({"Window", "窗口"}),
                     {
                         standard(StandardItem::Minimize, {"Minimize", "最小化"}),
                         standard(StandardItem::Zoom, {"Zoom", "缩放"}),
                     }};
  return fw::Menu{
      {std::move(product), std::move(file), std::move(edit), std::move(view), std::move(window)}};
}

Result<fw::Menu> build_app_menu(const fw::AppHandle&) {
  bool chinese = system_prefers_chinese();
  // Asked once: the item keeps this state for the life of the process.
  bool cli_available = locate_packaged_cli().has_value();
  return make_app_menu(chinese, cli_available);
}

uint32_t zoom_step_above(uint32_t percent) {
  // Relies on kZoomSteps being in ascending order: the first larger entry is the nearest. 100 and
  // 105 both give 110, and 300 stays 300.
  for (uint32_t step : kZoomSteps) {
    if (step > percent) return step;
  }
  return percent;
}

uint32_t zoom_step_below(uint32_t percent) {
  // Walks down from the largest step, so the first smaller one is the nearest: 100 gives 90, and
  // 50 stays 50.
  for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it) {
    if (*it < percent) return *it;
  }
  return percent;
}

std::string edit_script(const std::string& id) {
  // dispatchEvent answers false once a listener has called preventDefault, and execCommand is then
  // skipped. The id goes between single quotes unescaped, so it must be a plain word;
  // on_menu_event passes only undo and redo.
  return "(() => { if (dispatchEvent(new CustomEvent('vtl-edit', { cancelable: true, detail: '" +
         id + "' }))) document.execCommand('" + id + "'); })()";
}

void force_reload(const fw::WebViewPtr& webview) {
  (void)webview->with_native(
      [](fw::NativeWebView view) { (void)native::reload_from_origin(view); });
}

void on_menu_event(const fw::AppHandle& app, const std::string& id) {
  if (id == "settings") {
    open_route(app, "/settings");
    return;
  }
  if (id == "check-updates") {
    open_route(app, "/settings/about?check=1");
    return;
  }
  if (id == "install-cli") {
    start_menu_installer(app);
    return;
  }

  // The ids above are handled before this lookup, so they do not depend on a window being found.
  fw::WindowPtr target = target_window(app);
  if (!target) return;
  if (id == "zoom-reset") {
    apply_zoom(app, 100);
    return;
  }
  if (id == "zoom-in") {
    // Steps from the zoom the shell windows share, not from a value of the target window.
    apply_zoom(app, zoom_step_above(zoom_percent()));
    return;
  }
  if (id == "zoom-out") {
    apply_zoom(app, zoom_step_below(zoom_percent()));
    return;
  }

  fw::WebViewPtr webview = app->get_webview(target->label());
  if (!webview) return;
  if (id == "reload") {
    (void)webview->reload();
  } else if (id == "force-reload") {
    force_reload(webview);
  } else if (id == "devtools") {
    // A failed query counts as closed, so the tools are then opened.
    Result<bool> open = webview->is_devtools_open();
    (void)(open.ok() && *open ? webview->close_devtools() : webview->open_devtools());
  } else if (id == "undo" || id == "redo") {
    (void)webview->eval(edit_script(id));
  }
}

}  // namespace vtl::desktop
