// What a user meets of a window: its frame events and sizes under a menu bar, the menu
// bar's colours under either theme, the standard items' keys and the window icon.
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <ostream>
#include <tuple>

#include "backend.h"
#include "harness.h"
#include "vtl/native/game.h"

// Runs real GTK windows on an X display and checks what a user would see: sizes, menus, theme
// colours, icons, restored places and full screen. Most tests fill an AppSpec whose setup queues
// pairs of a condition and an action on a Steps object, starts it, and hands the spec to run_app;
// a last action calls finish(). State that outlives setup sits in shared pointers or statics,
// because the queued lambdas run later from the main loop. Small helpers turn a WindowPtr into its
// native window, its menu bar, its icon property or a pixel on the screen. Conditions treat a
// failed query as not yet there, so they can be asked again while a window is still being made.
extern "C" const char* gdk_x11_screen_get_window_manager_name(GdkScreen* screen);

namespace vtl::fw::testing_gtk {
namespace {

// GDK answers "unknown" when no window manager has announced itself. Tests that need focus,
// minimising, maximising or full screen use this as their first condition, since those requests
// are carried out by the window manager and would go unanswered before it is up.
bool window_manager_up() {
  return std::string(gdk_x11_screen_get_window_manager_name(gdk_screen_get_default())) !=
         "unknown";
}

// Turns the result of build_window into the Status that setup returns, keeping the error text.
// Local variables named built in several tests hide this function, so it can be called just where
// no such variable is in scope.
Status built(const Result<WindowPtr>& window) {
  return window.ok() ? Status() : Status(Error{window.error()});
}

// Gives null both for a null pointer and for a window that is not a GtkWin, since dynamic_cast
// passes null through. Conditions that may run before the window exists rely on that and test the
// result before using it.
GtkWindow* native_of(const WindowPtr& window) {
  auto* w = dynamic_cast<gtk::GtkWin*>(window.get());
  return w ? w->native() : nullptr;
}

// Searches depth first and returns the first menu bar met, or null. The list from
// gtk_container_get_children belongs to the caller but its widgets do not, so freeing the list
// leaves the returned widget valid.
GtkWidget* find_menubar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = find_menubar(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// Titles wider together than the narrowest page asked for below.
Result<Menu> wide_menu(const AppHandle&) {
  Menu menu;
  // The order matters to the tests below, which reach submenus by index: 1 is File, whose items
  // one test replaces, and 2 is Edit, whose keys another reads. The count of six is repeated as a
  // constant in the test that opens each submenu.
  for (const char* title : {"Application", "File", "Edit", "View", "Window", "Help"}) {
    menu.submenus.push_back(
        Submenu{title, {MenuItem::standard_item(StandardItem::Minimize, "Minimize")}});
  }
  // Replaces the Minimize item that the loop put in. Minimize stays in File, View, Window and
  // Help, so one menu holds the items behind Ctrl+Q, Ctrl+W and Ctrl+M alike.
  menu.submenus[0].items = {MenuItem::standard_item(StandardItem::Quit, "Quit"),
                            MenuItem::standard_item(StandardItem::CloseWindow, "Close Window")};
  // Cut, Copy, Paste, Select All: the test of the standard keys compares its list of accelerators
  // with these items position by position.
  menu.submenus[2].items = {MenuItem::standard_item(StandardItem::Cut, "Cut"),
                            MenuItem::standard_item(StandardItem::Copy, "Copy"),
                            MenuItem::standard_item(StandardItem::Paste, "Paste"),
                            MenuItem::standard_item(StandardItem::SelectAll, "Select All")};
  return menu;
}

// Every Resized event finds the inner size it reports; the size kept as a listener keeps
// the normal frame (not maximised, as the window reports at the event) is the one laid out
// after unmaximising; the page area is the inner size with the menu bar above it, down
// to the page's own minimum width.
TEST(FrameworkGtkSurfaces, FrameEventsCarryTheLaidOutSizeUnderTheMenuBar) {
  struct Seen {
    int resized = 0;
    int stale = 0;  // Resized events whose inner size query disagreed
    // Empty until the first event at which the window does not report itself maximised; after
    // that, the inner size at the latest such event.
    std::optional<PhysicalSize> normal;
  };
  auto seen = std::make_shared<Seen>();
  auto steps = std::make_shared<Steps>();
  auto window = std::make_shared<WindowPtr>();
  AppSpec spec;
  spec.menu = wide_menu;
  // True once three sources agree: the inner size the window reports, the width of its GDK window,
  // and that window's height less the menu bar. With a bar 25 pixels high, a 640 × 480 page needs
  // a GDK window of 640 × 505. Comparing requested logical sizes with physical ones holds at a
  // scale factor of 1.
  auto laid_out = [window](int width, int height) {
    GtkWindow* w = native_of(*window);
    GtkWidget* bar = w ? find_menubar(GTK_WIDGET(w)) : nullptr;
    if (!bar || !gtk_widget_get_mapped(bar)) return false;
    auto inner = (*window)->inner_size();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    return inner.ok() && *inner == PhysicalSize{uint32_t(width), uint32_t(height)} &&
           gdk_window_get_width(gdk) == width &&
           gdk_window_get_height(gdk) == height + gtk_widget_get_allocated_height(bar);
  };
  spec.setup = [seen, steps, window, laid_out](const AppHandle& app) {
    steps->then(window_manager_up, [app, seen, window] {
      WindowDescription d;
      d.label = "w";
      d.url = WebViewUrl::external("about:blank");
      d.inner_size = {640, 480};
      // 240 is narrower than the six menu titles side by side, so the last step can tell whether
      // the page or the bar limits the width.
      d.min_inner_size = LogicalSize{240, 200};
      auto built = app->build_window(d);
      ASSERT_TRUE(built.ok()) << built.error();
      *window = *built;
      (*window)->on_event([seen](const WindowPtr& w, const WindowEvent& e) {
        if (e.kind != WindowEvent::Kind::Resized && e.kind != WindowEvent::Kind::Moved) return;
        // Asked inside the event handler, so the query has to give the new size already at the
        // time of the event, not at some later turn of the main loop.
        auto inner = w->inner_size();
        if (e.kind == WindowEvent::Kind::Resized) {
          ++seen->resized;
          if (!inner.ok() || *inner != e.size) ++seen->stale;
        }
        // Moved events count here too, as they would for a listener that saves the frame. If the
        // window said it was not maximised while already having the maximised size, that size
        // would land in normal and the later comparison with 1000 × 700 would fail.
        if (inner.ok() && !w->is_maximized().value_or(false)) seen->normal = *inner;
      });
    });
    steps->then([laid_out] { return laid_out(640, 480); },
                [window] { EXPECT_TRUE((*window)->set_size({1000, 700}).ok()); });
    steps->then([laid_out] { return laid_out(1000, 700); },
                [window] { EXPECT_TRUE((*window)->maximize().ok()); });
    steps->then([window] { return (*window)->is_maximized().value_or(false); },
                [window] { EXPECT_TRUE((*window)->unmaximize().ok()); });
    steps->then(
        [window, laid_out] {
          // Both parts are needed, because the state and the size can change at different moments.
          // value_or(true) makes a failed query read as still maximised, so the step goes on
          // waiting.
          return !(*window)->is_maximized().value_or(true) && laid_out(1000, 700);
        },
        [seen, window] {
          EXPECT_EQ(seen->normal, (PhysicalSize{1000, 700}));
          // At least three: growing to 1000 × 700, maximising, and coming back. Without a lower
          // bound, the check for no stale events would pass even if no event had been sent.
          EXPECT_GT(seen->resized, 2);
          EXPECT_EQ(seen->stale, 0);
          // 100 is below the minimum width of 240 while 300 is above the minimum height of 200, so
          // the width has to be held at 240 and the height taken as asked.
          EXPECT_TRUE((*window)->set_size({100, 300}).ok());
        });
    steps->then(
        [window] {
          auto inner = (*window)->inner_size();
          // Waits for any width under 1000 instead of for 240 itself, so that a window stopped too
          // early by the menu titles fails the comparison below with its real width shown, and
          // does not just run out of time.
          return inner.ok() && inner->height == 300 && inner->width < 1000;
        },
        [window] {
          // The page's minimum, not the menu bar's titles, sets the narrowest window.
          EXPECT_EQ((*window)->inner_size().value_or(PhysicalSize{}), (PhysicalSize{240, 300}));
          finish();
        });
    steps->start();
    return Status();
  };
  run_app(std::move(spec));
}

// One line per item of an open menu: its label, key, whether it can be chosen.
std::vector<std::string> describe_menu(GtkWidget* menu) {
  std::vector<std::string> lines;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* c = children; c; c = c->next) {
    GtkWidget* item = GTK_WIDGET(c->data);
    // Hidden items are left out, since the two menus being compared may differ in widgets that a
    // user does not see.
    if (!gtk_widget_get_visible(item)) continue;
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      lines.push_back("---");
      continue;
    }
    // The label can be null; the ?: operator then gives the empty string, from which a std::string
    // can be built.
    std::string line = gtk_menu_item_get_label(GTK_MENU_ITEM(item)) ?: "";
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    if (child && GTK_IS_ACCEL_LABEL(child)) {
      // The key is read from the label widget, that is, from what the user is shown, and not from
      // the menu's model. gtk_accelerator_name returns a new string, which is freed once it has
      // been copied into the line.
      guint key = 0;
      GdkModifierType mods{};
      gtk_accel_label_get_accel(GTK_ACCEL_LABEL(child), &key, &mods);
      gchar* name = gtk_accelerator_name(key, mods);
      line += std::string(" [") + name + "]";
      g_free(name);
    }
    line += gtk_widget_is_sensitive(item) ? "" : " (off)";
    lines.push_back(line);
  }
  g_list_free(children);
  return lines;
}

// Each submenu opened from a window's bar, with the keys a user has (F10, then the
// arrows), shows what GTK makes of the menu's model itself: items, keys, separators and
// disabled items alike; and its items act.
TEST(FrameworkGtkSurfaces, SubmenusOpenAsTheModelDescribesThem) {
  auto steps = std::make_shared<Steps>();
  struct State {
    WindowPtr window;
    GtkWidget* reference = nullptr;  // the model's own bar, made by GTK
    std::optional<std::string> chosen;
  };
  auto state = std::make_shared<State>();
  // xdotool sends the keys through the X server, so they reach whichever window has the focus.
  // system returns when xdotool has ended, but the application handles the key later in its main
  // loop; that is why each press is followed by a step that waits for its effect.
  auto key = [](const char* keys) {
    std::string command = std::string("xdotool key --clearmodifiers ") + keys;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  };
  AppSpec spec;
  spec.menu = [](const AppHandle&) -> Result<Menu> {
    // wide_menu ignores its argument, so a null handle will do here.
    Menu menu = wide_menu(nullptr).value();
    // One of each sort: an item with a key, a disabled one without a key, a separator, a label
    // with an underscore, and a standard item. GTK can read an underscore in a menu label as the
    // mark of a mnemonic, so Under_score shows whether both bars treat it alike.
    menu.submenus[1].items = {MenuItem::custom("reload", "Reload", true, "CmdOrCtrl+R"),
                              MenuItem::custom("later", "Not now", false, std::nullopt),
                              MenuItem::separator(),
                              MenuItem::custom("under_score", "Under_score", true, "Alt+F4"),
                              MenuItem::standard_item(StandardItem::CloseWindow, "Close")};
    return menu;
  };
  spec.on_menu_event = [state](const AppHandle&, const std::string& id) { state->chosen = id; };
  auto bar_of = [state] { return find_menubar(GTK_WIDGET(native_of(state->window))); };
  // Null when there is no item i, as g_list_nth_data gives null past the end. The item stays valid
  // after the list is freed because the menu bar owns it.
  auto submenu = [](GtkWidget* bar, size_t i) -> GtkWidget* {
    GList* items = gtk_container_get_children(GTK_CONTAINER(bar));
    auto* item = static_cast<GtkWidget*>(g_list_nth_data(items, i));
    g_list_free(items);
    return item ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) : nullptr;
  };
  // Returns the submenu while it is on the screen and null otherwise, so the same lambda serves
  // both as a condition and to fetch the menu.
  auto open = [submenu](GtkWidget* bar, size_t i) {
    GtkWidget* menu = submenu(bar, i);
    return menu && gtk_widget_get_mapped(menu) ? menu : nullptr;
  };
  spec.setup = [steps, state, bar_of, submenu, open, key](const AppHandle& app) {
    steps->then(window_manager_up, [app, state] {
      auto* gtk_app = dynamic_cast<gtk::GtkApp*>(app.get());
      // The reference bar needs an application window around it, because that is where GTK looks
      // up the actions behind the items and so whether they are enabled. The window's own menu bar
      // is turned off so that the bar added by hand is the one it holds.
      GtkWidget* other = gtk_application_window_new(gtk_app->application());
      gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(other), FALSE);
      state->reference = gtk_menu_bar_new_from_model(gtk_app->menu_model());
      gtk_container_add(GTK_CONTAINER(other), state->reference);
      gtk_widget_show_all(other);
      WindowDescription d;
      d.label = "w";
      d.url = WebViewUrl::external("about:blank");
      auto built = app->build_window(d);
      ASSERT_TRUE(built.ok()) << built.error();
      state->window = *built;
    });
    // Two windows are open by now, and F10 goes to the one with the focus; pressed too early it
    // could open the reference bar instead.
    steps->then([state] { return state->window->is_focused().value_or(false); },
                [key] { key("F10"); });
    const size_t submenus = 6;
    // Step i waits for submenu i to open, checks it, and presses the key that opens the next. F10
    // opened submenu 0; steps 0 to 4 press Right, and step 5 presses Escape. i is captured by
    // value because these lambdas run after the loop has ended.
    for (size_t i = 0; i < submenus; ++i) {
      steps->then([bar_of, open, i] { return open(bar_of(), i) != nullptr; },
                  [state, bar_of, submenu, open, key, i] {
                    GtkWidget* menu = open(bar_of(), i);
                    // Laid out with its items: as tall as they ask to be.
                    int wanted = 0;
                    gtk_widget_get_preferred_height(menu, &wanted, nullptr);
                    // Without this, a menu that asks for no height at all would pass the
                    // comparison on the next line.
                    EXPECT_GT(wanted, 10) << "submenu " << i;
                    EXPECT_GE(gtk_widget_get_allocated_height(menu), wanted) << "submenu " << i;
                    EXPECT_EQ(describe_menu(menu), describe_menu(submenu(state->reference, i)))
                        << "submenu " << i;
                    key(i + 1 < submenus ? "Right" : "Escape");
                  });
    }
    // Waits until Escape has closed the last submenu, then activates the first item of File
    // directly. The item's action has to work although its menu is no longer open.
    steps->then([bar_of, submenu] { return !gtk_widget_get_mapped(submenu(bar_of(), 5)); },
                [bar_of, submenu] {
                  GList* items = gtk_container_get_children(GTK_CONTAINER(submenu(bar_of(), 1)));
                  gtk_widget_activate(GTK_WIDGET(items->data));  // Reload
                  g_list_free(items);
                });
    steps->then([state] { return state->chosen.has_value(); },
                [state] {
                  EXPECT_EQ(state->chosen, "reload");
                  finish();
                });
    steps->start();
    return Status();
  };
  run_app(std::move(spec));
}

double luminance(const GdkRGBA& c) {
  // The weights add up to 1, so black gives 0 and white 1. The channels are taken as they are,
  // without undoing their gamma: the grey 20, 20, 20 gives 20 / 255, about 0.078. That is enough
  // to tell dark from light.
  return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue;
}

// The menu bar's text and what lies under it, when the window's own background was
// chosen dark at creation and the theme changes while it runs.
TEST(FrameworkGtkSurfaces, MenuBarFollowsTheTheme) {
  AppSpec spec;
  spec.menu = wide_menu;
  spec.setup = [](const AppHandle& app) -> Status {
    WindowDescription d;
    d.label = "w";
    d.url = WebViewUrl::external("about:blank");
    d.background_color = Rgba{20, 20, 20, 255};
    d.theme = Theme::Dark;
    auto built = app->build_window(d);
    if (!built.ok()) return Error{built.error()};
    WindowPtr window = *built;
    GtkWidget* bar = find_menubar(GTK_WIDGET(native_of(window)));
    EXPECT_NE(bar, nullptr);
    if (!bar) return {};
    auto contrast = [bar, window] {
      GtkStyleContext* style = gtk_widget_get_style_context(bar);
      GtkStateFlags state = gtk_style_context_get_state(style);
      GdkRGBA text{};
      gtk_style_context_get_color(style, state, &text);
      GdkRGBA* under = nullptr;
      // gtk_style_context_get hands over a newly allocated colour, which has to be freed after it
      // has been copied. Half opacity is the limit: at or under it the bar counts as clear, and
      // the window's fixed background is compared with the text instead.
      gtk_style_context_get(style, state, "background-color", &under, nullptr);
      // A clear bar shows the window's background.
      GdkRGBA back = under && under->alpha > 0.5 ? *under : GdkRGBA{20 / 255.0, 20 / 255.0,
                                                                    20 / 255.0, 1};
      if (under) gdk_rgba_free(under);
      return std::abs(luminance(text) - luminance(back));
    };
    // Dark comes twice so that the way back from light is tested as well as the way there.
    for (Theme theme : {Theme::Dark, Theme::Light, Theme::Dark}) {
      EXPECT_TRUE(app->set_theme(theme).ok());
      // Read straight after set_theme with no step between, so the style has to give the new
      // colours at once. If the bar is clear over the dark background of 0.078, the text needs a
      // luminance above about 0.478; dark text left over from the light theme fails.
      EXPECT_GT(contrast(), 0.4) << (theme == Theme::Dark ? "dark" : "light");
    }
    finish();
    return {};
  };
  run_app(std::move(spec));
}

// The desktop's colour scheme, as GSettings (a key file of the test's own) and a settings
// portal (a fake one on a private bus) give it, reaches the page's prefers-color-scheme,
// the menu bar and the window's background, at start and while the application runs;
// a forced theme wins over it.
struct ThemeStep {
  std::function<void(const AppHandle&)> act;  // none: the state at start
  // What the page, the menu bar and the window background must all show once act has taken effect.
  bool dark;
  const char* what;
};
struct ThemeCase {
  const char* gtk_theme;  // GTK_THEME, or none
  const char* gsettings;  // color-scheme in GSettings
  std::optional<int> portal;  // the portal's color-scheme at start; none: no portal
  std::vector<ThemeStep> steps;
};

// Written as another program would: GSettings' key file backend sees the file change.
void write_color_scheme(const char* scheme) {
  // XDG_CONFIG_HOME has to be set by now: g_getenv gives null for an unset name, and a std::string
  // cannot be made from that. The folder and the file name keyfile are where the key file backend
  // of GSettings looks by default.
  std::string folder = std::string(g_getenv("XDG_CONFIG_HOME")) + "/glib-2.0/settings";
  g_mkdir_with_parents(folder.c_str(), 0700);
  // The group is the schema's path and the value is in GVariant text form, so a string needs its
  // own single quotes inside the file.
  std::string text = std::string("[org/gnome/desktop/interface]\ncolor-scheme='") + scheme + "'\n";
  EXPECT_TRUE(g_file_set_contents((folder + "/keyfile").c_str(), text.c_str(), -1, nullptr));
}

// Compiles the interface schema into a folder of the test's own and points GSettings at it and at
// the key file backend. GIO reads these variables when it first sets up settings, so this has to
// run before the application starts.
void use_gsettings(const char* scheme) {
  std::string schemas = std::string(g_getenv("XDG_CONFIG_HOME")) + "/schemas";
  g_mkdir_with_parents(schemas.c_str(), 0700);
  // The paths are in single quotes so that a space in them does not split the command. The &&
  // keeps glib-compile-schemas from running, and a failed copy from being hidden, when cp fails.
  const std::string compile =
      std::string("cp '") + VTL_INTERFACE_SCHEMA + "' '" + schemas + "' && glib-compile-schemas '" +
      schemas + "'";
  ASSERT_EQ(std::system(compile.c_str()), 0);
  ::setenv("GSETTINGS_SCHEMA_DIR", schemas.c_str(), 1);
  ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
  write_color_scheme(scheme);
}

// The fake settings portal; `set` changes its color-scheme and waits for the signal
// to have left.
struct Portal {
  // The two ends of the conversation with the portal process: to writes to its standard input,
  // from reads its standard output.
  FILE* to = nullptr;
  FILE* from = nullptr;
  // The bus address goes into the environment before the fork, so the portal process inherits it
  // and the application started later in this process finds the same bus.
  void start(int scheme) {
    std::string address = start_session_bus();
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    // The child asks to be killed when its parent dies, so a crashed test leaves no portal behind.
    // If execl fails, _exit ends the child at once, without running the cleanup that belongs to
    // the test process.
    if (::fork() == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::string value = std::to_string(scheme);
      ::execl("/usr/bin/python3", "python3", "-B", VTL_FAKE_SETTINGS_PORTAL, value.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to = ::fdopen(in[1], "w");
    from = ::fdopen(out[0], "r");
    // Blocks until the portal says it is ready, so the application cannot start first and find no
    // portal on the bus.
    ASSERT_EQ(line(), "ready");
  }
  // Gives the empty string at the end of the stream, which matches neither "ready" nor "changed",
  // so a portal that has died fails the caller's check. g_strstrip trims the newline in place.
  std::string line() {
    char buffer[64] = {};
    if (!std::fgets(buffer, sizeof buffer, from)) return "";
    return g_strstrip(buffer);
  }
  void set(int scheme) {
    std::fprintf(to, "set %d\n", scheme);
    // A stream on a pipe is fully buffered. Without the flush the command would stay in this
    // process, and the wait for an answer below would never end.
    std::fflush(to);
    EXPECT_EQ(line(), "changed");
  }
};
// Global, so that the theme steps, lambdas without captures, can reach it. Its streams are null
// until start has run, and follow_the_theme calls start just for a case that gives a portal value.
Portal portal;

void follow_the_theme(const ThemeCase& c) {
  // The display, theme, settings and bus are all set up before run_app, because GTK and GIO take
  // them from the environment as they start.
  start_display(false);
  if (c.gtk_theme) ::setenv("GTK_THEME", c.gtk_theme, 1);
  use_gsettings(c.gsettings);
  if (c.portal) portal.start(*c.portal);
  // The page reports once when it loads, which gives the state at start, and again whenever the
  // media query changes.
  static const char* const kPage = R"HTML(<!doctype html><script>
const query = matchMedia('(prefers-color-scheme: dark)');
const tell = () => window.__VTL_BRIDGE__.invoke('scheme', {dark: query.matches});
query.addEventListener('change', tell);
tell();
</script>)HTML";
  static HttpServer server({{"/", {"text/html", kPage}}});
  // Empty until the page first reports. The conditions compare it with a value that is set, so no
  // step can succeed before the page has run its script.
  static std::optional<bool> page_dark;
  // The two reds, 242 and 20, are far apart, so the red channel alone tells which background the
  // window has.
  static const ThemeColors kBackground{{242, 242, 242, 255}, {20, 20, 20, 255}};
  auto steps = std::make_shared<Steps>();
  AppSpec spec;
  spec.menu = wide_menu;
  // The page comes from the local HTTP server and not from the application itself, so its command
  // needs a grant. The label in it has to match the window's label below.
  spec.context.access.allowed["scheme"] = {loopback_grant({"w"})};
  spec.on_command = [](CommandCall call) {
    call.read_args();
    page_dark = call.args["dark"].get<bool>();
    // Answers the page, so that the promise invoke returned is settled.
    call.responder.resolve(nullptr);
    return true;
  };
  spec.setup = [c, steps](const AppHandle& app) -> Status {
    WindowDescription d;
    d.label = "w";
    d.url = WebViewUrl::external(server.url("/"));
    d.background_by_theme = kBackground;
    auto built = app->build_window(d);
    if (!built.ok()) return Error{built.error()};
    GtkWindow* window = native_of(*built);
    GtkWidget* bar = find_menubar(GTK_WIDGET(window));
    EXPECT_NE(bar, nullptr);
    if (!bar) return {};
    auto background = [](GtkWidget* widget) {
      GtkStyleContext* style = gtk_widget_get_style_context(widget);
      GdkRGBA* color = nullptr;
      // GTK allocates the colour and the caller frees it. If none comes back, the result is all
      // zeros, which is neither of the two window backgrounds.
      gtk_style_context_get(style, gtk_style_context_get_state(style), "background-color", &color,
                            nullptr);
      GdkRGBA out = color ? *color : GdkRGBA{};
      if (color) gdk_rgba_free(color);
      return out;
    };
    // What the page, the menu bar and the window show, each dark or not.
    auto shown = [=] {
      // GTK keeps channels as fractions, so 242 comes back as 242 / 255 and may be a hair off once
      // multiplied; rounding restores the whole number. A red that is neither 242 nor 20 gives an
      // empty value, which matches neither theme.
      const double window_red = background(GTK_WIDGET(window)).red * 255;
      return std::make_tuple(page_dark, luminance(background(bar)) < 0.5,
                             std::lround(window_red) == kBackground.dark.r
                                 ? std::optional<bool>(true)
                             : std::lround(window_red) == kBackground.light.r
                                 ? std::optional<bool>(false)
                                 : std::nullopt);
    };
    // Each ThemeStep becomes two queued steps: one acts and starts the clock, the next waits for
    // the result and checks it. The deadline is shared between them because it can be set just
    // when the action runs, not when the steps are queued.
    for (const ThemeStep& step : c.steps) {
      auto deadline = std::make_shared<gint64>();
      steps->then([] { return true; },
                  [app, step, deadline] {
                    *deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
                    if (step.act) step.act(app);
                  });
      const std::optional<bool> dark = step.dark;
      steps->then(
          [shown, dark, deadline] {
            // After 10 seconds the wait gives up and lets the checks run, so a failure names which
            // of the page, the menu bar and the window is wrong, and at which step, instead of
            // ending in a bare timeout.
            return shown() == std::make_tuple(dark, *dark, dark) ||
                   g_get_monotonic_time() > *deadline;
          },
          [shown, step] {
            auto [page, bar, window] = shown();
            EXPECT_EQ(page, step.dark) << "page: " << step.what;
            EXPECT_EQ(bar, step.dark) << "menu bar: " << step.what;
            EXPECT_EQ(window, step.dark) << "window: " << step.what;
          });
    }
    steps->then([] { return true; }, [] { finish(); });
    steps->start();
    return {};
  };
  run_app(std::move(spec), std::chrono::seconds(50));
}

// Makes the action of a theme step. An empty theme lifts the forced one, and the application goes
// back to following the desktop.
auto force(std::optional<Theme> theme) {
  return [theme](const AppHandle& app) { EXPECT_TRUE(app->set_theme(theme).ok()); };
}

// "default" is written while dark is forced, so nothing may change yet; lifting the force must
// then show light, the value written in the meantime and not the one from before. The last step
// proves that the settings are still being followed after a theme was forced and released.
TEST(FrameworkGtkSurfaces, ThemeFollowsGSettings) {
  follow_the_theme(
      {nullptr,
       "prefer-dark",
       std::nullopt,
       {{nullptr, true, "at start"},
        {[](const AppHandle&) { write_color_scheme("prefer-light"); }, false, "changed to light"},
        {force(Theme::Dark), true, "forced dark"},
        {[](const AppHandle&) { write_color_scheme("default"); }, true, "still forced"},
        {force(std::nullopt), false, "the desktop's default again"},
        {[](const AppHandle&) { write_color_scheme("prefer-dark"); }, true, "changed to dark"}}});
}

// In the settings portal 1 means prefer dark and 2 prefer light. GSettings says light from
// beginning to end, so dark at the start can come only from the portal. The portal turns dark
// while dark is already forced, and the forced light after it has to win over that dark portal.
TEST(FrameworkGtkSurfaces, ThemeFollowsARunningPortalOverGSettings) {
  follow_the_theme({nullptr,
                    "prefer-light",
                    1,
                    {{nullptr, true, "at start"},
                     {[](const AppHandle&) { portal.set(2); }, false, "changed to light"},
                     {force(Theme::Dark), true, "forced dark"},
                     {[](const AppHandle&) { portal.set(1); }, true, "changed to dark"},
                     {force(Theme::Light), false, "forced light"}}});
}

// GTK_THEME overrides GTK's settings; a forced theme still wins over it.
TEST(FrameworkGtkSurfaces, ThemeForcedOverADarkGtkTheme) {
  // GSettings asks for light, so dark at the start shows GTK_THEME winning over it. When the
  // forced light is lifted, dark must return from the environment, not light from GSettings.
  follow_the_theme({"Adwaita:dark",
                    "prefer-light",
                    std::nullopt,
                    {{nullptr, true, "at start"},
                     {force(Theme::Light), false, "forced light"},
                     {force(std::nullopt), true, "the environment's again"}}});
}

// Ctrl with the key the Mac gives the standard item: Ctrl+M minimises the window in
// front, Ctrl+W asks it to close, Ctrl+Q quits; the editing keys are shown on the items.
TEST(FrameworkGtkSurfaces, StandardItemsHaveTheirKeys) {
  auto steps = std::make_shared<Steps>();
  auto window = std::make_shared<WindowPtr>();
  auto close_requests = std::make_shared<int>(0);
  auto key = [](const char* keys) {
    std::string command = std::string("xdotool key --clearmodifiers ") + keys;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  };
  AppSpec spec;
  spec.menu = wide_menu;
  spec.setup = [steps, window, close_requests, key](const AppHandle& app) {
    steps->then(window_manager_up, [app, window, close_requests] {
      WindowDescription d;
      d.label = "w";
      d.url = WebViewUrl::external("about:blank");
      auto built = app->build_window(d);
      ASSERT_TRUE(built.ok()) << built.error();
      *window = *built;
      (*window)->on_event([close_requests](const WindowPtr&, const WindowEvent& e) {
        if (e.kind != WindowEvent::Kind::CloseRequested) return;
        ++*close_requests;
        // Keeps the window open after Ctrl+W, so that the application is still running with a
        // window to receive Ctrl+Q.
        e.prevent_close();
      });
      // The editing items show their keys; the web view does the editing itself.
      auto* gtk_app = dynamic_cast<gtk::GtkApp*>(app.get());
      // Index 2 is Edit in wide_menu. The items are not directly in the submenu but in a section
      // inside it, hence the second lookup. Both calls return a reference that the caller has to
      // release.
      GMenuModel* edit = g_menu_model_get_item_link(gtk_app->menu_model(), 2, G_MENU_LINK_SUBMENU);
      ASSERT_NE(edit, nullptr);
      GMenuModel* section = g_menu_model_get_item_link(edit, 0, G_MENU_LINK_SECTION);
      ASSERT_NE(section, nullptr);
      const char* expected[] = {"<Control>x", "<Control>c", "<Control>v", "<Control>a"};
      ASSERT_EQ(g_menu_model_get_n_items(section), 4);
      for (int i = 0; i < 4; ++i) {
        gchar* accel = nullptr;
        // With the format "s" the attribute is copied into a new string, which is freed after the
        // comparison. It stays null if the item has no such attribute.
        EXPECT_TRUE(g_menu_model_get_item_attribute(section, i, "accel", "s", &accel)) << i;
        EXPECT_STREQ(accel, expected[i]);
        g_free(accel);
      }
      g_object_unref(section);
      g_object_unref(edit);
    });
    steps->then([window] { return (*window)->is_focused().value_or(false); },
                [key] { key("ctrl+m"); });
    steps->then([window] { return (*window)->is_minimized().value_or(false); },
                [window] {
                  // Ctrl+W needs a window in front, so the window is brought back and focused
                  // again, and the next step waits for both before it presses the key.
                  EXPECT_TRUE((*window)->unminimize().ok());
                  EXPECT_TRUE((*window)->focus().ok());
                });
    steps->then(
        [window] {
          return !(*window)->is_minimized().value_or(true) &&
                 (*window)->is_focused().value_or(false);
        },
        [key] { key("ctrl+w"); });
    // Ctrl+Q ends the run with status 0.
    steps->then([close_requests] { return *close_requests == 1; }, [key] { key("ctrl+q"); });
    steps->start();
    return Status();
  };
  run_app(std::move(spec));
}

// rgba is 0xRRGGBBAA, the order gdk_pixbuf_fill takes, while window icons are read back as ARGB: a
// picture filled with 0x2561e7ff is expected as 0xff2561e7.
std::vector<uint8_t> solid_png(int size, guint32 rgba) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(pixbuf, rgba);
  gchar* buffer = nullptr;
  gsize length = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr);
  std::vector<uint8_t> out(buffer, buffer + length);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// _NET_WM_ICON of a window: each icon's size and its middle pixel (ARGB).
std::vector<std::pair<int, uint32_t>> window_icons(GtkWindow* window) {
  std::vector<std::pair<int, uint32_t>> icons;
  // Gives an empty list for a null window, one not yet realised, or one without the property, so
  // callers can simply compare again until the icons are there.
  GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (!gdk) return icons;
  GdkAtom type{};
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(gdk, gdk_atom_intern("_NET_WM_ICON", FALSE),
                        gdk_atom_intern("CARDINAL", FALSE), 0, G_MAXLONG, FALSE, &type, &format,
                        &length, &data)) {
    return icons;
  }
  // Format 32 comes as longs.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  // The length is in bytes and each 32-bit item fills a whole long, 8 bytes on 64-bit Linux, so
  // dividing by the size of a long gives the number of items.
  size_t count = static_cast<size_t>(length) / sizeof(unsigned long);
  // The property is a run of icons, each its width, its height and then width × height pixels row
  // by row. A 16 × 16 icon takes 258 items, and its middle pixel is item 2 + 8 × 16 + 8 = 138. An
  // empty icon, or one that claims more pixels than are left, ends the reading.
  for (size_t i = 0; i + 2 <= count;) {
    size_t w = values[i], h = values[i + 1];
    if (w == 0 || h == 0 || i + 2 + w * h > count) break;
    icons.push_back({int(w), uint32_t(values[i + 2 + (h / 2) * w + w / 2])});
    i += 2 + w * h;
  }
  g_free(data);
  return icons;
}

// Largest first. The lists are compared as they stand, so the icons have to be in the property in
// this order too.
std::vector<std::pair<int, uint32_t>> usual_sizes(uint32_t argb) {
  std::vector<std::pair<int, uint32_t>> out;
  for (int size : {256, 128, 64, 48, 32, 24, 16}) out.push_back({size, argb});
  return out;
}

// The X server gets the usual icon sizes, never the big picture: the default icon for a
// new window, the chosen one for open and later windows; About shows it at 128 pixels.
TEST(FrameworkGtkSurfaces, WindowIconIsTheUsualSizesOfThePicture) {
  static std::vector<uint8_t> red(size_t{1024} * 1024 * 4);
  // Opaque red in RGBA bytes; the green and blue bytes stay zero. Read back as ARGB it is
  // 0xffd00000.
  for (size_t i = 0; i < red.size(); i += 4) {
    red[i] = 0xd0;
    red[i + 3] = 0xff;
  }
  auto steps = std::make_shared<Steps>();
  auto first = std::make_shared<WindowPtr>();
  auto second = std::make_shared<WindowPtr>();
  AppSpec spec;
  spec.context.default_window_icon = {1024, 1024, red};
  spec.menu = [](const AppHandle&) -> Result<Menu> {
    Menu menu;
    menu.submenus.push_back(
        Submenu{"App", {MenuItem::standard_item(StandardItem::About, "About")}});
    return menu;
  };
  spec.setup = [steps, first, second](const AppHandle& app) {
    auto build = [app](const char* label) {
      WindowDescription d;
      d.label = label;
      d.url = WebViewUrl::external("about:blank");
      auto built = app->build_window(d);
      EXPECT_TRUE(built.ok());
      return built.ok() ? *built : nullptr;
    };
    *first = build("first");
    steps->then([first] { return window_icons(native_of(*first)) == usual_sizes(0xffd00000); },
                [app, second, build] {
                  static const std::vector<uint8_t> blue = solid_png(1024, 0x2561e7ff);
                  EXPECT_TRUE(app->set_app_icon_png(blue).ok());
                  // The seven usual sizes. The caller owns the list but not the pictures in it, so
                  // the list alone is freed.
                  GList* defaults = gtk_window_get_default_icon_list();
                  EXPECT_EQ(g_list_length(defaults), 7u);
                  g_list_free(defaults);
                  *second = build("second");
                });
    steps->then(
        [first, second] {
          // The first window was open before the icon changed and the second was built after it,
          // so both ways of getting the new icon are checked.
          return window_icons(native_of(*first)) == usual_sizes(0xff2561e7) &&
                 window_icons(native_of(*second)) == usual_sizes(0xff2561e7);
        },
        [] {
          // Starts About through its action on the running application, without opening the menu.
          g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()),
                                         "vtl-about", nullptr);
        });
    steps->then(
        [] {
          // The dialog is not handed to the test, so each try looks through all top-level windows
          // for an About dialog that is on the screen. The logo is checked here because this is
          // where the dialog is at hand.
          GList* tops = gtk_window_list_toplevels();
          bool shown = false;
          for (GList* t = tops; t; t = t->next) {
            if (!GTK_IS_ABOUT_DIALOG(t->data) || !gtk_widget_get_mapped(GTK_WIDGET(t->data))) {
              continue;
            }
            GdkPixbuf* logo = gtk_about_dialog_get_logo(GTK_ABOUT_DIALOG(t->data));
            EXPECT_NE(logo, nullptr);
            if (logo) {
              EXPECT_EQ(gdk_pixbuf_get_width(logo), 128);
            }
            shown = true;
          }
          g_list_free(tops);
          return shown;
        },
        [] { finish(); });
    steps->start();
    return Status();
  };
  run_app(std::move(spec));
}

// Sizes made ahead are what windows get, each as given, and the big picture is left
// unread (here it is of another colour).
TEST(FrameworkGtkSurfaces, WindowIconSizesGivenAheadAreTakenAsTheyAre) {
  static std::vector<uint8_t> red(size_t{1024} * 1024 * 4);
  for (size_t i = 0; i < red.size(); i += 4) {
    red[i] = 0xd0;
    red[i + 3] = 0xff;
  }
  static std::vector<std::vector<uint8_t>> pictures;
  std::vector<std::pair<int, uint32_t>> expected;
  AppSpec spec;
  spec.context.default_window_icon = {1024, 1024, red};
  for (int size : {256, 128, 64, 48, 32, 24, 16}) {
    // Gives each size a colour of its own, from 255 for 256 pixels down to 15 for 16. An icon
    // scaled from another size, or from the red picture, would therefore show the wrong colour.
    auto green = static_cast<uint8_t>(size - 1);
    // The reference is good until the next emplace_back, which may move the vectors; it is used
    // just within this turn of the loop.
    std::vector<uint8_t>& picture = pictures.emplace_back(size_t(size) * size * 4);
    for (size_t i = 0; i < picture.size(); i += 4) {
      picture[i + 1] = green;
      picture[i + 3] = 0xff;
    }
    spec.context.window_icon_sizes.push_back({uint32_t(size), uint32_t(size), picture});
    // The same colour as ARGB: 0xff00ff00 for 256 pixels, 0xff000f00 for 16.
    expected.push_back({size, 0xff000000u | uint32_t(green) << 8});
  }
  auto window = std::make_shared<WindowPtr>();
  spec.setup = [window, expected](const AppHandle& app) {
    WindowDescription d;
    d.label = "main";
    d.url = WebViewUrl::external("about:blank");
    auto built = app->build_window(d);
    EXPECT_TRUE(built.ok());
    if (built.ok()) *window = *built;
    wait_until([window, expected] { return window_icons(native_of(*window)) == expected; },
               [] { finish(); });
    return Status();
  };
  run_app(std::move(spec));
}

// What the screen shows at x, y of a widget.
std::optional<uint32_t> shown_at(GtkWidget* widget, int x, int y) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || !gtk_widget_get_mapped(widget)) return std::nullopt;
  int wx = 0, wy = 0;
  gdk_window_get_origin(window, &wx, &wy);
  GtkAllocation a{};
  gtk_widget_get_allocation(widget, &a);
  // A widget without a window of its own draws in its parent's, so the origin found above is the
  // parent window's and the widget's offset in it has to be added. A widget with its own window is
  // already at that origin.
  if (!gtk_widget_get_has_window(widget)) {
    wx += a.x;
    wy += a.y;
  }
  // Reads the root window and not the widget, so the pixel includes whatever other views are drawn
  // on top of it.
  GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), wx + x, wy + y, 1, 1);
  if (!pixel) return std::nullopt;
  const guchar* p = gdk_pixbuf_read_pixels(pixel);
  uint32_t rgb = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  g_object_unref(pixel);
  return rgb;
}

// Allows each channel to be off by up to 8, which leaves room for small differences in drawing:
// 0xc82820 passes for 0xd02020, 0xc72020 does not. No pixel is never a match.
bool near_colour(std::optional<uint32_t> rgb, uint32_t expected) {
  if (!rgb) return false;
  for (int shift : {0, 8, 16}) {
    int a = int((*rgb >> shift) & 0xff), b = int((expected >> shift) & 0xff);
    if (std::abs(a - b) > 8) return false;
  }
  return true;
}

// A child view with a game's features made clear (as a game view is while its page
// loads, when made and when sent elsewhere) shows the page beneath it, not the window's
// background; made opaque again it shows its own page.
TEST(FrameworkGtkSurfaces, ClearChildViewShowsThePageBeneath) {
  // The lambdas below hold the server by reference, which works because run_app returns before
  // this function does.
  HttpServer server({
      {"/", {"text/html", "<body style='margin:0;height:100vh;background:rgb(0,160,0)'>"}},
      {"/red", {"text/html", "<body style='margin:0;background:rgb(208,32,32)'>"}},
      {"/blue", {"text/html", "<body style='margin:0;background:rgb(32,32,208)'>"}},
  });
  auto steps = std::make_shared<Steps>();
  auto child = std::make_shared<WebViewPtr>();
  auto loads = std::make_shared<int>(0);
  auto page = std::make_shared<GtkWidget*>(nullptr);
  AppSpec spec;
  spec.setup = [&server, steps, child, loads, page](const AppHandle& app) {
    WindowDescription d;
    d.label = "main";
    d.url = WebViewUrl::external(server.url("/"));
    d.background_color = Rgba{242, 242, 242, 255};
    d.handlers.on_page_load = [&server, steps, child, loads, page](const WebViewPtr& view,
                                                                  const PageLoadEvent& e) {
      // Acts when the main page has first finished loading. Once the child exists, later loads of
      // the main page are ignored, so one child is made and one set of steps started.
      if (e.phase != PageLoadEvent::Phase::Finished || *child) return;
      (void)view->with_native([page](NativeWebView n) { *page = GTK_WIDGET(n.handle); });
      ChildWebViewDescription c;
      c.label = "child";
      c.url = WebViewUrl::external(server.url("/red"));
      c.position = {40, 40};
      c.size = {320, 240};
      c.handlers.on_page_load = [loads](const WebViewPtr&, const PageLoadEvent& e) {
        // Counts the child's finished loads: 1 after the red page, 2 after the blue one.
        if (e.phase == PageLoadEvent::Phase::Finished) ++*loads;
      };
      auto added = view->window()->add_child_webview(c);
      ASSERT_TRUE(added.ok()) << added.error();
      *child = *added;
      // A game's features: with them WebKit draws the view in a way GTK does not repaint
      // beneath by itself.
      (void)(*child)->with_native([](NativeWebView n) {
        auto preferences = native::view_preferences(n);
        // Features are picked by key from the list that WebKit itself reports, so a key that is
        // not in the list is passed over.
        for (const auto& feature : native::preference_features()) {
          if (feature.key == "WebGPUEnabled" || feature.key == "RequestIdleCallbackEnabled") {
            native::set_preference_feature(preferences, feature, true);
          } else if (feature.key == "PreferPageRenderingUpdatesNear60FPSEnabled") {
            native::set_preference_feature(preferences, feature, false);
          }
        }
      });
      auto alpha = [child](double a) {
        EXPECT_TRUE((*child)->with_native([a](NativeWebView n) {
          EXPECT_TRUE(native::set_view_alpha(n, a).ok());
        }).ok());
      };
      // Made clear before the first load has finished, so the first step can ask for the page
      // beneath while the red page is already loaded.
      alpha(0);
      // The child covers 320 × 240 from (40, 40), so (200, 160) is its centre: 40 + 160 and 40 +
      // 120. The point is measured from the main page's widget, which holds still while the child
      // changes.
      auto inside = [page] { return shown_at(*page, 200, 160); };
      // Green alone would also be seen before the child had anything to draw. Asking for the
      // finished load as well proves that a loaded but clear child lets the page show through.
      steps->then([loads, inside] { return *loads == 1 && near_colour(inside(), 0x00a000); },
                  [alpha] { alpha(1); });
      steps->then([inside] { return near_colour(inside(), 0xd02020); },
                  [alpha, child, &server] {
                    // Cleared before it is sent on, so the red page does not stay in view while
                    // the blue one loads.
                    alpha(0);
                    EXPECT_TRUE((*child)->navigate(server.url("/blue")).ok());
                  });
      steps->then([loads, inside] { return *loads == 2 && near_colour(inside(), 0x00a000); },
                  [alpha] { alpha(1); });
      steps->then([inside] { return near_colour(inside(), 0x2020d0); }, [] { finish(); });
      steps->start();
    };
    return built(app->build_window(d));
  };
  run_app(std::move(spec));
}

}  // namespace
}  // namespace vtl::fw::testing_gtk

// Gives the X server's number for a window, the form in which xdotool takes the window to
// activate.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace vtl::fw::testing_gtk {
namespace {

// What a listener reads of a window at one of its Moved or Resized events.
struct Reading {
  bool maximized = false;
  PhysicalPosition position;
  PhysicalSize size;
};

// Used in the failure messages below; the place the tests expect prints as "normal 100,50
// 400x300".
std::ostream& operator<<(std::ostream& out, const Reading& r) {
  return out << (r.maximized ? "maximised " : "normal ") << r.position.x << "," << r.position.y
             << " " << r.size.width << "x" << r.size.height;
}

// A window at (100, 50), 400 × 300, whose listener notes what it reads at each event.
WindowPtr placed_window(const AppHandle& app, std::shared_ptr<std::vector<Reading>> readings,
                        bool visible = true) {
  WindowDescription d;
  d.visible = visible;
  d.label = "w";
  d.url = WebViewUrl::external("about:blank");
  d.position = LogicalPosition{100, 50};
  d.inner_size = {400, 300};
  auto built = app->build_window(d);
  EXPECT_TRUE(built.ok()) << built.error();
  if (!built.ok()) return nullptr;
  (*built)->on_event([readings](const WindowPtr& w, const WindowEvent& e) {
    if (e.kind != WindowEvent::Kind::Resized && e.kind != WindowEvent::Kind::Moved) return;
    // The fallbacks are values that no test expects, so a query that fails during an event shows
    // up as a wrong reading and is not skipped.
    readings->push_back({w->is_maximized().value_or(false),
                         w->outer_position().value_or(PhysicalPosition{-9999, -9999}),
                         w->inner_size().value_or(PhysicalSize{})});
  });
  return *built;
}

// Where the window manager has the frame at this moment, asked of the X server.
PhysicalPosition frame_now(const WindowPtr& window) {
  int x = 0, y = 0;
  gtk_window_get_position(native_of(window), &x, &y);
  return {x, y};
}

// The place is asked twice, of GTK now and of the window's own outer_position, because the two can
// differ while the window manager is still moving the frame. The focus is part of it, so a window
// that is back in place but not yet active still counts as unsettled.
bool settled_at_place(const WindowPtr& window) {
  GtkWindow* w = native_of(window);
  return w && gtk_widget_get_mapped(GTK_WIDGET(w)) && window->is_focused().value_or(false) &&
         frame_now(window) == PhysicalPosition{100, 50} &&
         window->outer_position().value_or(PhysicalPosition{}) == PhysicalPosition{100, 50} &&
         window->inner_size().value_or(PhysicalSize{}) == PhysicalSize{400, 300};
}

// Minimised, then restored by the window manager as a task bar restores it: openbox
// slides the frame back from where it hid it, and at no event does the window read a
// place of that slide.
TEST(FrameworkGtkSurfaces, RestoredByTheWindowManagerReadsItsOwnPlace) {
  auto readings = std::make_shared<std::vector<Reading>>();
  auto steps = std::make_shared<Steps>();
  auto window = std::make_shared<WindowPtr>();
  AppSpec spec;
  spec.setup = [readings, steps, window](const AppHandle& app) {
    steps->then(window_manager_up, [app, readings, window] {
      *window = placed_window(app, readings);
    });
    steps->then([window] { return *window && settled_at_place(*window); },
                [window] { EXPECT_TRUE((*window)->minimize().ok()); });
    steps->then([window] { return (*window)->is_minimized().value_or(false); },
                [window, readings] {
                  // Drops what was read while opening and minimising, so the checks in the next
                  // step see just the events of the restoring.
                  readings->clear();
                  std::string command =
                      "xdotool windowactivate " +
                      std::to_string(gdk_x11_window_get_xid(
                          gtk_widget_get_window(GTK_WIDGET(native_of(*window)))));
                  EXPECT_EQ(std::system(command.c_str()), 0) << command;
                });
    steps->then(
        [window, readings] {
          // Needs at least one event after the clear; otherwise the loop below would have nothing
          // to check and would pass.
          return !readings->empty() && !(*window)->is_minimized().value_or(true) &&
                 settled_at_place(*window);
        },
        [readings] {
          for (const Reading& r : *readings) {
            EXPECT_EQ(r.position, (PhysicalPosition{100, 50})) << r;
            EXPECT_EQ(r.size, (PhysicalSize{400, 300})) << r;
          }
          finish();
        });
    steps->start();
    return Status();
  };
  run_app(std::move(spec));
}

// In full screen the page has the whole screen, the menu bar's row too; out of it the bar
// is back above the page, which has its size from before.
TEST(FrameworkGtkSurfaces, FullScreenShowsThePageAlone) {
  auto steps = std::make_shared<Steps>();
  auto window = std::make_shared<WindowPtr>();
  AppSpec spec;
  spec.menu = wide_menu;
  auto page_is = [window](int width, int height, bool bar_shown) {
    GtkWindow* w = native_of(*window);
    GtkWidget* bar = w ? find_menubar(GTK_WIDGET(w)) : nullptr;
    // Compares the bar's state with the one wanted, so a bar still on the screen in full screen
    // holds the step back just as a missing one does afterwards.
    if (!bar || gtk_widget_get_mapped(bar) != bar_shown) return false;
    int page_width = 0, page_height = 0;
    (void)(*window)->webview()->with_native([&](NativeWebView n) {
      // The page's own widget is measured besides the reported inner size: the window could report
      // the right size while the page was still laid out under the bar.
      page_width = gtk_widget_get_allocated_width(GTK_WIDGET(n.handle));
      page_height = gtk_widget_get_allocated_height(GTK_WIDGET(n.handle));
    });
    return page_width == width && page_height == height &&
           (*window)->inner_size().value_or(PhysicalSize{}) ==
               PhysicalSize{uint32_t(width), uint32_t(height)};
  };
  spec.setup = [steps, window, page_is](const AppHandle& app) {
    steps->then(window_manager_up, [app, window] {
      WindowDescription d;
      d.label = "w";
      d.url = WebViewUrl::external("about:blank");
      d.inner_size = {640, 480};
      auto built = app->build_window(d);
      ASSERT_TRUE(built.ok()) << built.error();
      *window = *built;
    });
    steps->then([page_is] { return page_is(640, 480, true); },
                [window] { EXPECT_TRUE((*window)->set_fullscreen(true).ok()); });
    steps->then(
        [window, page_is] {
          // 2560 × 1600 has to be the size of the test display. The page reaches the full 1600
          // just when the bar's row is given to it as well.
          return (*window)->is_fullscreen().value_or(false) && page_is(2560, 1600, false);
        },
        [window] { EXPECT_TRUE((*window)->set_fullscreen(false).ok()); });
    steps->then(
        [window, page_is] {
          return !(*window)->is_fullscreen().value_or(true) && page_is(640, 480, true);
        },
        [] { finish(); });
    steps->start();
    return Status();
  };
  run_app(std::move(spec));
}

bool is_place(const Reading& r) {
  return r.position == PhysicalPosition{100, 50} && r.size == PhysicalSize{400, 300};
}

// Opened maximised, as the main window opens on a maximised saved frame, then
// unmaximised, maximised and unmaximised again by the window manager: the state read at
// each event goes with the geometry read, so a listener that keeps the normal frame
// under a maximised window keeps the place (400 × 300 at 100, 50).
TEST(FrameworkGtkSurfaces, MaximisedByTheWindowManagerReadsStateAndGeometryTogether) {
  auto readings = std::make_shared<std::vector<Reading>>();
  auto steps = std::make_shared<Steps>();
  auto window = std::make_shared<WindowPtr>();
  AppSpec spec;
  auto maximised = [window] {
    // The state may change before the size does. A width above the normal 400 shows that the
    // maximised geometry has arrived too.
    return (*window)->is_maximized().value_or(false) &&
           (*window)->inner_size().value_or(PhysicalSize{}).width > 400;
  };
  // Besides the window being back, the last event must have read the normal place, since that is
  // what a listener would have kept. Readings are cleared on the way, so the test for an empty
  // list comes before back().
  auto back = [window, readings] {
    return !(*window)->is_maximized().value_or(true) && settled_at_place(*window) &&
           !readings->empty() && is_place(readings->back());
  };
  spec.setup = [readings, steps, window, maximised, back](const AppHandle& app) {
    steps->then(window_manager_up, [app, readings, window] {
      *window = placed_window(app, readings, false);
      // The window is built hidden and maximised before it is shown, so its first appearance on
      // the screen is already maximised.
      EXPECT_TRUE((*window)->maximize().ok());
      EXPECT_TRUE((*window)->show().ok());
    });
    steps->then(maximised, [window, readings] {
      // It never was a normal window.
      for (const Reading& r : *readings) EXPECT_TRUE(r.maximized) << r;
      readings->clear();
      EXPECT_TRUE((*window)->unmaximize().ok());
    });
    steps->then(back, [window, readings] {
      EXPECT_FALSE(readings->back().maximized);
      readings->clear();
      EXPECT_TRUE((*window)->maximize().ok());
    });
    steps->then(maximised, [window, readings] {
      for (const Reading& r : *readings) {
        // Events read as normal may still come while the window is being maximised, but they must
        // carry the normal place. A normal state with the maximised size would make a listener
        // save the wrong frame.
        if (!r.maximized) {
          EXPECT_TRUE(is_place(r)) << r;
        }
      }
      EXPECT_TRUE((*window)->unmaximize().ok());
    });
    // On the way back openbox moves the frame before it resizes it: the last reading
    // counts.
    steps->then(back, [readings] {
      EXPECT_FALSE(readings->back().maximized);
      finish();
    });
    steps->start();
    return Status();
  };
  run_app(std::move(spec));
}

}  // namespace
}  // namespace vtl::fw::testing_gtk
