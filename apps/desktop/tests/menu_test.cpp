/*
 * Builds the app menu and checks its titles, labels, accelerators and order, then clicks items on
 * a fake app and looks at what the web views were told to do. The fixture installs `on_menu_event`
 * as the app's menu handler, so each `menu_click` runs the real handler, which picks a target
 * window and acts on it. Three windows stand ready, with focus and script logs cleared, so a test
 * sets just the focus it needs and can compare whole script lists. The zoom percentage and the
 * main-ready flag belong to no app object, so tests set them explicitly.
 */
#include "src/main/menu.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "src/main/engine.h"
#include "src/main/main_window.h"
#include "src/main/routes.h"
#include "vtl/fw/testing/fake.h"

namespace vtl::desktop {
namespace {

using fw::MenuItem;
using fw::testing::FakeApp;
using fw::testing::FakeWebView;
using fw::testing::FakeWindow;

// Searches custom items alone and answers null when none has the id. The pointer leads into `menu`
// itself, so it is good only while that menu lives.
const MenuItem* find_item(const fw::Menu& menu, const std::string& id) {
  for (const fw::Submenu& submenu : menu.submenus) {
    for (const MenuItem& item : submenu.items) {
      if (item.kind == MenuItem::Kind::Custom && item.id == id) return &item;
    }
  }
  return nullptr;
}

TEST(AppMenu, ItemsInEitherLanguage) {
  struct Item {
    const char* id;
    const char* english;
    const char* chinese;
    std::optional<std::string> accelerator;
  };
  // The one list serves both languages: ids and accelerators must stay the same while the label
  // changes. `nullopt` demands that an item have no accelerator at all.
  const Item items[] = {
      {"check-updates", "Check for Updates…", "检查更新…", std::nullopt},
      {"install-cli", "Install vtl Command…", "安装 vtl 命令…", std::nullopt},
      {"settings", "Settings…", "设置…", "CmdOrCtrl+,"},
      {"undo", "Undo", "撤销", "CmdOrCtrl+Z"},
      {"redo", "Redo", "重做", "Shift+CmdOrCtrl+Z"},
      {"reload", "Reload", "重新加载", "CmdOrCtrl+R"},
      {"force-reload", "Force Reload", "强制重新加载", "Shift+CmdOrCtrl+R"},
      {"devtools", "Toggle Developer Tools", "切换开发者工具", "Alt+CmdOrCtrl+I"},
      {"zoom-reset", "Actual Size", "实际大小", "CmdOrCtrl+0"},
      {"zoom-in", "Zoom In", "放大", "CmdOrCtrl+="},
      {"zoom-out", "Zoom Out", "缩小", "CmdOrCtrl+-"},
  };
  for (bool chinese : {false, true}) {
    // The second argument must be true here, because with false `install-cli` is disabled and the
    // `enabled` check below would fail.
    fw::Menu menu = make_app_menu(chinese, true);
    std::vector<std::string> titles;
    for (const fw::Submenu& submenu : menu.submenus) titles.push_back(submenu.title);
    const std::vector<std::string> english = {"Vortle", "File", "Edit", "View", "Window"};
    const std::vector<std::string> zh = {"Vortle", "文件", "编辑", "显示", "窗口"};
    EXPECT_EQ(titles, chinese ? zh : english);
    // Each comparison adds 0 or 1. A total of 11, with all 11 distinct ids found below, rules out
    // an extra or doubled custom item.
    size_t custom = 0;
    for (const fw::Submenu& submenu : menu.submenus) {
      for (const MenuItem& item : submenu.items) custom += item.kind == MenuItem::Kind::Custom;
    }
    EXPECT_EQ(custom, std::size(items));
    for (const Item& expected : items) {
      const MenuItem* item = find_item(menu, expected.id);
      // Fatal, because the lines after it dereference the pointer.
      ASSERT_NE(item, nullptr) << expected.id;
      EXPECT_EQ(item->label, chinese ? expected.chinese : expected.english) << expected.id;
      EXPECT_EQ(item->accelerator, expected.accelerator) << expected.id;
      EXPECT_TRUE(item->enabled) << expected.id;
    }
  }
}

// Writes each item of the first submenu as one string: "-" for a separator, the id for a custom
// item, the label for a standard one. A single comparison then fixes both contents and order.
TEST(AppMenu, StandardItemsInTheirPlaces) {
  fw::Menu menu = make_app_menu(true, true);
  std::vector<std::string> product;
  for (const MenuItem& item : menu.submenus[0].items) {
    product.push_back(item.kind == MenuItem::Kind::Separator ? "-"
                      : item.kind == MenuItem::Kind::Custom  ? item.id
                                                             : item.label);
  }
  EXPECT_EQ(product, (std::vector<std::string>{"关于 Vortle", "check-updates", "install-cli", "-",
                                               "settings", "-", "服务", "-", "隐藏 Vortle",
                                               "隐藏其他", "全部显示", "-", "退出 Vortle"}));
  // Submenus are reached by position, in the title order of the test above: 3 is View and 4 is
  // Window. Full screen has to be the last item of View.
  const MenuItem& fullscreen = menu.submenus[3].items.back();
  EXPECT_EQ(fullscreen.standard, fw::StandardItem::ToggleFullScreen);
  EXPECT_EQ(fullscreen.label, "切换全屏幕");
  EXPECT_EQ(menu.submenus[4].items[1].standard, fw::StandardItem::Zoom);
}

TEST(AppMenu, InstallCliNeedsThePackagedTool) {
  // The temporary menu lives until the whole expression ends, so the pointer into it is still good
  // when `enabled` is read.
  EXPECT_FALSE(find_item(make_app_menu(false, false), "install-cli")->enabled);
  // The test program runs from no bundle.
  Result<fw::Menu> built = build_app_menu(FakeApp::create());
  ASSERT_TRUE(built.ok());
  EXPECT_FALSE(find_item(*built, "install-cli")->enabled);
}

// A fake app with one window of each kind the handler tells apart: "main", a page window and a
// play window.
class MenuEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::AppSpec spec;
    spec.on_menu_event = on_menu_event;
    app_ = FakeApp::create(std::move(spec));
    // The percentage is process-wide, so one left by an earlier test would otherwise carry over.
    apply_zoom(app_, 100);
    for (const char* label : {"main", "page-0", "play-1"}) {
      fw::WindowDescription description;
      description.label = label;
      ASSERT_TRUE(app_->build_window(std::move(description)).ok());
    }
    // Whatever focus and scripts building the windows left behind is dropped, so tests start with
    // nothing focused and empty logs.
    unfocus_all();
    clear_scripts();
  }

  void unfocus_all() {
    for (const char* label : {"main", "page-0", "play-1"}) {
      // A label whose window does not exist is skipped.
      if (auto window = app_->fake_window(label)) window->set_focused(false);
    }
  }
  void clear_scripts() {
    for (const char* label : {"main", "page-0", "play-1"}) {
      if (auto view = app_->fake_webview(label)) view->clear_scripts();
    }
  }
  std::shared_ptr<FakeWebView> view(const char* label) { return app_->fake_webview(label); }

  std::shared_ptr<FakeApp> app_;
};

TEST_F(MenuEventTest, TheFocusedWindowElseMainIsTheTarget) {
  struct Case {
    const char* focused;  // none: nothing focused
    const char* target;
  };
  const Case cases[] = {{"play-1", "play-1"}, {"page-0", "page-0"}, {nullptr, "main"}};
  for (const Case& c : cases) {
    // Takes the focus away from the previous case's window, or two windows would be focused at
    // once.
    unfocus_all();
    if (c.focused) app_->fake_window(c.focused)->set_focused(true);
    std::map<std::string, int> before;
    for (const char* label : {"main", "page-0", "play-1"})
      before[label] = view(label)->reload_count();
    app_->menu_click("reload");
    for (const char* label : {"main", "page-0", "play-1"}) {
      // A bool compares as 0 or 1, so the target must have reloaded exactly once and the others
      // not at all. Differences are needed because counts add up over the cases: "play-1" still
      // stands at 1 when "page-0" is tried.
      EXPECT_EQ(view(label)->reload_count() - before[label], std::string(label) == c.target)
          << "focused " << (c.focused ? c.focused : "none") << ": " << label;
    }
  }
}

TEST_F(MenuEventTest, AFailedFocusQueryCountsAsNotFocused) {
  app_->fake_window("page-0")->set_focused(true);
  // The window does have the focus, but asking it fails, so the reload must fall through to
  // "main".
  app_->fake_window("page-0")->fail("is_focused", "gone");
  app_->menu_click("reload");
  EXPECT_EQ(view("page-0")->reload_count(), 0);
  EXPECT_EQ(view("main")->reload_count(), 1);
}

TEST_F(MenuEventTest, WithoutMainOrFocusNothingHappens) {
  ASSERT_TRUE(app_->fake_window("main")->destroy().ok());
  for (const char* id : {"reload", "force-reload", "devtools", "undo", "zoom-in", "zoom-reset"}) {
    app_->menu_click(id);
  }
  // Without a target even zoom is ignored; had it run, zoom-in would have given 110.
  EXPECT_EQ(zoom_percent(), 100u);
  for (const char* label : {"page-0", "play-1"}) {
    EXPECT_EQ(view(label)->reload_count(), 0) << label;
    EXPECT_EQ(view(label)->hard_reload_count(), 0) << label;
    EXPECT_TRUE(view(label)->scripts().empty()) << label;
    // `value_or(true)` makes a failed query fail the test instead of passing as closed.
    EXPECT_FALSE(view(label)->is_devtools_open().value_or(true)) << label;
  }
}

TEST_F(MenuEventTest, ZoomItemsStepThroughTheZoomSteps) {
  struct Case {
    uint32_t from;
    const char* id;
    uint32_t to;
  };
  // The ends hold: 300 stays 300 and 50 stays 50. Steps are uneven, as 250 goes to 300 and 67 to
  // 50, and a reset goes to 100 from wherever it starts.
  const Case cases[] = {
      {100, "zoom-in", 110}, {300, "zoom-in", 300}, {250, "zoom-in", 300},    {100, "zoom-out", 90},
      {67, "zoom-out", 50},  {50, "zoom-out", 50},  {175, "zoom-reset", 100},
  };
  app_->fake_window("play-1")->set_focused(true);  // any target will do
  for (const Case& c : cases) {
    apply_zoom(app_, c.from);
    // Has to follow `apply_zoom`, whose own scripts would otherwise be counted with those of the
    // click.
    clear_scripts();
    app_->menu_click(c.id);
    EXPECT_EQ(zoom_percent(), c.to) << c.id << " at " << c.from;
    // Even an unchanged step is applied again and announced.
    std::string event =
        "dispatchEvent(new CustomEvent('vtl-zoom', { detail: { percent: " + std::to_string(c.to) +
        " } }))";
    for (const char* label : {"main", "page-0"}) {
      EXPECT_EQ(view(label)->scripts(), std::vector<std::string>{event}) << c.id << " " << label;
    }
    // The play window has the focus, yet it is not sent the page event.
    EXPECT_TRUE(view("play-1")->scripts().empty());
  }
}

TEST_F(MenuEventTest, WebViewActions) {
  app_->fake_window("page-0")->set_focused(true);
  app_->menu_click("devtools");
  EXPECT_TRUE(view("page-0")->is_devtools_open().value_or(false));
  app_->menu_click("devtools");
  EXPECT_FALSE(view("page-0")->is_devtools_open().value_or(true));

  app_->menu_click("force-reload");
  EXPECT_EQ(view("page-0")->hard_reload_count(), 1);

  app_->menu_click("undo");
  app_->menu_click("redo");
  // The page hears of the edit first: `dispatchEvent` answers false when a listener cancels the
  // event, and then `execCommand` is not run. The exact list also shows that devtools and
  // force-reload ran no script.
  EXPECT_EQ(view("page-0")->scripts(),
            (std::vector<std::string>{
                "(() => { if (dispatchEvent(new CustomEvent('vtl-edit', { cancelable: true, "
                "detail: 'undo' }))) document.execCommand('undo'); })()",
                "(() => { if (dispatchEvent(new CustomEvent('vtl-edit', { cancelable: true, "
                "detail: 'redo' }))) document.execCommand('redo'); })()"}));
  app_->menu_click("no-such-item");
  EXPECT_EQ(view("page-0")->scripts().size(), 2u);
  EXPECT_TRUE(view("main")->scripts().empty());
}

TEST_F(MenuEventTest, SettingsItemsOpenRoutes) {
  // The starter is replaced by one that drops its function, so no engine thread runs during the
  // test.
  set_engine_thread_starter_for_testing([](std::function<void()>) {});
  (void)take_pending_route();
  // Together with dropping the pending route, this lets each click's route arrive at once as a
  // script in "main".
  set_main_ready(true);
  app_->fake_window("main")->set_focused(true);
  app_->menu_click("settings");
  app_->menu_click("check-updates");
  std::vector<std::string> scripts = view("main")->scripts();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0], navigate_script("/settings"));
  EXPECT_EQ(scripts[1], navigate_script("/settings/about?check=1"));
  // Both settings outlive the app, so they are put back for later tests.
  set_main_ready(false);
  set_engine_thread_starter_for_testing(nullptr);
}

}  // namespace
}  // namespace vtl::desktop
