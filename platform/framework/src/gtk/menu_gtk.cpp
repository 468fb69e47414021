// The application menu: a GMenu menubar with one action per item.
#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "backend.h"

namespace vtl::fw::gtk {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
  // of a UTF-8 text can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Key names of accelerators → GDK key names.
std::optional<std::string> key_name(std::string_view key) {
  // A single character is looked up by itself, so "A" and "a" both give "a": upper case does not
  // imply Shift, which has to be written as a modifier. Punctuation needs its GDK name, and a
  // character not listed is refused.
  if (key.size() == 1) {
    unsigned char c = static_cast<unsigned char>(key[0]);
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    switch (c) {
      case ',':
        return "comma";
      case '.':
        return "period";
      case '=':
        return "equal";
      case '-':
        return "minus";
      case '+':
        return "plus";
      case '/':
        return "slash";
      case '\\':
        return "backslash";
      case ';':
        return "semicolon";
      case '\'':
        return "apostrophe";
      case '[':
        return "bracketleft";
      case ']':
        return "bracketright";
      case '`':
        return "grave";
      default:
        return std::nullopt;
    }
  }
  // The keys here are lower case because the lookup uses the lowered text; the values keep GDK's
  // own spelling, in which case counts ("Page_Up").
  static const std::map<std::string, std::string> names = {
      {"plus", "plus"},      {"space", "space"},         {"tab", "Tab"},
      {"enter", "Return"},   {"return", "Return"},       {"escape", "Escape"},
      {"esc", "Escape"},     {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"up", "Up"},          {"down", "Down"},           {"left", "Left"},
      {"right", "Right"},    {"home", "Home"},           {"end", "End"},
      {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},  {"insert", "Insert"},
  };
  std::string l = lower(key);
  if (auto it = names.find(l); it != names.end()) return it->second;
  // Function keys: "F12" is read digit by digit to 12 and gives "F12". "F0" and "F25" fail the
  // range check and end as unknown, while "f" alone was already taken as a letter above.
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < l.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(l[i]))) return std::nullopt;
      n = n * 10 + (l[i] - '0');
    }
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

}  // namespace

// Turns an accelerator such as "CmdOrCtrl+Shift+S" into GTK's form, here "<Control><Shift>s". Each
// part followed by a "+" must be a modifier and the last part must be the key; an unknown part, a
// missing key or a result GTK cannot parse gives an error that quotes the whole accelerator.
Result<std::string> gtk_accelerator(std::string_view accelerator) {
  std::string out;
  std::string_view rest = accelerator;
  std::optional<std::string> key;
  // The key may itself be "+" ("CmdOrCtrl++"), so split from the left on "+" that
  // separate parts.
  while (!rest.empty()) {
    // The search starts at 1 so that a "+" standing first is taken as the part itself.
    // "CmdOrCtrl++" splits at 9 into "CmdOrCtrl" and the rest "+"; the second round finds no
    // separator and passes "+" to key_name, which gives "plus".
    size_t plus = rest.find('+', 1);
    std::string_view part = rest.substr(0, plus);
    rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
    std::string l = lower(part);
    // A separator after the part makes it a modifier even when nothing follows: "Ctrl+" adds
    // "<Control>", the loop ends without a key, and the check below reports that.
    if (!rest.empty() || plus != std::string_view::npos) {
      if (l == "cmdorctrl" || l == "commandorcontrol" || l == "ctrl" || l == "control") {
        out += "<Control>";
      } else if (l == "shift") {
        out += "<Shift>";
      } else if (l == "alt" || l == "option") {
        out += "<Alt>";
      } else if (l == "cmd" || l == "command" || l == "super" || l == "meta") {
        out += "<Super>";
      } else {
        return Error{"invalid accelerator " + std::string(accelerator) + ": unknown modifier " +
                     std::string(part)};
      }
      continue;
    }
    key = key_name(part);
    if (!key) {
      return Error{"invalid accelerator " + std::string(accelerator) + ": unknown key " +
                   std::string(part)};
    }
  }
  if (!key) return Error{"invalid accelerator " + std::string(accelerator) + ": no key"};
  out += *key;
  guint parsed_key = 0;
  GdkModifierType mods{};
  // GTK has the last word on the assembled text: it sets the key to 0 when it cannot parse it, so
  // a wrong name is reported here rather than when the shortcut is set.
  gtk_accelerator_parse(out.c_str(), &parsed_key, &mods);
  if (parsed_key == 0) return Error{"invalid accelerator " + std::string(accelerator)};
  return out;
}

// "+" is "=" with Shift on most layouts, and the keypad has a + and a − of its own;
// browsers and editors here zoom with each.
std::vector<std::string> with_equivalent_keys(const std::string& accelerator) {
  // The accelerator as given stays first, and the variants follow with the same modifiers.
  // "<Control>equal" gives "<Control>equal", "<Control>plus" and "<Control>KP_Add"; other keys
  // give a list of one.
  std::vector<std::string> out{accelerator};
  // rfind answers npos when there is no ">", and npos + 1 wraps round to 0, so the whole text is
  // then the key's name.
  size_t key = accelerator.rfind('>') + 1;  // 0 without modifiers
  std::string modifiers = accelerator.substr(0, key);
  std::string_view name = std::string_view(accelerator).substr(key);
  std::vector<const char*> same;
  if (name == "equal") {
    same = {"plus", "KP_Add"};
  } else if (name == "plus") {
    same = {"KP_Add"};
  } else if (name == "minus") {
    same = {"KP_Subtract"};
  }
  for (const char* other : same) out.push_back(modifiers + other);
  return out;
}

namespace {

// Holds the menu bar at its natural width when there is room and lets the window be
// narrower than the bar's titles, which it then cuts off on the right: the page's own
// minimum sets the window's narrowest width. Lighter than a scroller, which brings a
// viewport and two scroll bars into every window.
struct BarHolder {
  // The parent's struct has to be the first member, as GObject treats a pointer to the instance as
  // a pointer to its parent type. The class struct follows the same rule.
  GtkBin parent;
};
struct BarHolderClass {
  GtkBinClass parent_class;
};
// The macro defines bar_holder_get_type and refers to bar_holder_class_init and bar_holder_init by
// name, so those functions must keep their names.
G_DEFINE_TYPE(BarHolder, bar_holder, GTK_TYPE_BIN)

GtkWidget* visible_child(GtkWidget* widget) {
  // A hidden or absent child counts as none, so the holder then asks for no space in either
  // direction.
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  return child && gtk_widget_get_visible(child) ? child : nullptr;
}

// The minimum stays 0 whatever the child needs, which is what lets the window shrink below the
// bar; only the natural width is passed on. The child's real minimum goes into `least` and is
// dropped, to be asked for again at allocation.
void bar_holder_preferred_width(GtkWidget* widget, gint* minimum, gint* natural) {
  *minimum = *natural = 0;
  if (GtkWidget* child = visible_child(widget)) {
    gint least = 0;
    gtk_widget_get_preferred_width(child, &least, natural);
  }
}

void bar_holder_preferred_height(GtkWidget* widget, gint* minimum, gint* natural) {
  *minimum = *natural = 0;
  if (GtkWidget* child = visible_child(widget)) {
    gtk_widget_get_preferred_height(child, minimum, natural);
  }
}

void bar_holder_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  gtk_widget_set_allocation(widget, allocation);
  GtkWidget* child = visible_child(widget);
  if (!child) return;
  gint least = 0;
  gtk_widget_get_preferred_width(child, &least, nullptr);
  GtkAllocation inside = *allocation;
  // The child gets no less than its own minimum, even if that reaches past the holder: with 200
  // pixels available and titles that need 340, the bar is laid out at 340 from the same left edge.
  inside.width = std::max(allocation->width, least);
  gtk_widget_size_allocate(child, &inside);
}

void bar_holder_class_init(BarHolderClass* klass) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = bar_holder_preferred_width;
  widget->get_preferred_height = bar_holder_preferred_height;
  widget->size_allocate = bar_holder_allocate;
}

void bar_holder_init(BarHolder* holder) {
  // Without a GdkWindow of its own the holder draws in its parent's, so bar_holder_allocate has no
  // window to move or resize and only records the allocation.
  gtk_widget_set_has_window(GTK_WIDGET(holder), FALSE);
}

// A title of the bar whose submenu, window and items are made from the model when it is
// first selected: the one step every way of opening it (pointer, F10, arrows) takes.
struct TitleItem {
  // `items` holds a reference of its own from make_menu_bar until the first selection takes it;
  // null means that the submenu has been made or that there was no model to make it from.
  GtkMenuItem parent;
  GMenuModel* items;
};
struct TitleItemClass {
  GtkMenuItemClass parent_class;
};
G_DEFINE_TYPE(TitleItem, title_item, GTK_TYPE_MENU_ITEM)

void title_item_select(GtkMenuItem* item) {
  auto* self = reinterpret_cast<TitleItem*>(item);
  // The exchange empties the field, so later selections skip this block and reuse the submenu. The
  // submenu must be in place before the call to the parent's select below, which is what opens it.
  if (GMenuModel* items = std::exchange(self->items, nullptr)) {
    gtk_menu_item_set_submenu(item, gtk_menu_new_from_model(items));
    g_object_unref(items);
  }
  GTK_MENU_ITEM_CLASS(title_item_parent_class)->select(item);
}

void title_item_finalize(GObject* object) {
  auto* self = reinterpret_cast<TitleItem*>(object);
  // A title that was never selected still owns its model; after a selection the field is null and
  // there is nothing to release.
  if (self->items) g_object_unref(self->items);
  G_OBJECT_CLASS(title_item_parent_class)->finalize(object);
}

void title_item_class_init(TitleItemClass* klass) {
  GTK_MENU_ITEM_CLASS(klass)->select = title_item_select;
  G_OBJECT_CLASS(klass)->finalize = title_item_finalize;
}

void title_item_init(TitleItem* item) {
  item->items = nullptr;
}

std::string escape_underscores(const std::string& label) {
  std::string out;
  for (char c : label) {
    out.push_back(c);
    // A menu label takes a single underscore as the mark of a mnemonic and a double one as a
    // literal underscore: "save_as" becomes "save__as" and is shown as written.
    if (c == '_') out.push_back('_');
  }
  return out;
}

// These names tie two places together: build_menu registers the actions under them and
// menu_activated compares against the same texts, so a change has to be made in both. A null
// answer makes build_menu skip the item.
const char* standard_action(StandardItem item) {
  switch (item) {
    case StandardItem::About:
      return "vtl-about";
    case StandardItem::Quit:
      return "vtl-quit";
    case StandardItem::CloseWindow:
      return "vtl-close-window";
    case StandardItem::Cut:
      return "vtl-cut";
    case StandardItem::Copy:
      return "vtl-copy";
    case StandardItem::Paste:
      return "vtl-paste";
    case StandardItem::SelectAll:
      return "vtl-select-all";
    case StandardItem::ToggleFullScreen:
      return "vtl-toggle-full-screen";
    case StandardItem::Minimize:
      return "vtl-minimize";
    case StandardItem::Zoom:
      return "vtl-zoom";
    // No counterpart on this desktop: left out of the menu.
    case StandardItem::Services:
    case StandardItem::Hide:
    case StandardItem::HideOthers:
    case StandardItem::ShowAll:
      return nullptr;
  }
  return nullptr;
}

// The keys of the standard items: Ctrl where the Mac has Command. `bound` keys run the
// item; the editing keys are only shown, as the focused web view does those itself
// (and its page sees the key first).
struct StandardKey {
  const char* accelerator = nullptr;
  bool bound = false;
};

// Items without an entry get a null accelerator and `bound` false, so build_menu neither binds nor
// shows a key for them.
StandardKey standard_key(StandardItem item) {
  switch (item) {
    case StandardItem::Quit:
      return {"<Control>q", true};
    case StandardItem::CloseWindow:
      return {"<Control>w", true};
    case StandardItem::Minimize:
      return {"<Control>m", true};
    case StandardItem::Cut:
      return {"<Control>x", false};
    case StandardItem::Copy:
      return {"<Control>c", false};
    case StandardItem::Paste:
      return {"<Control>v", false};
    case StandardItem::SelectAll:
      return {"<Control>a", false};
    default:
      return {};
  }
}

// Belongs to the signal connection of one action. The weak pointer keeps the action from holding
// the application object alive; on_activate does nothing once that object is gone.
struct ActionData {
  std::weak_ptr<GtkApp> app;
  std::string name;
};

void on_activate(GSimpleAction*, GVariant*, gpointer data) {
  auto* action = static_cast<ActionData*>(data);
  if (auto app = action->app.lock()) app->menu_activated(action->name);
}

}  // namespace

// Asks the application for its menu, then registers an action per item while building the GMenu
// that refers to it by name. Without a menu callback it succeeds and leaves menu_model_ untouched;
// the model is stored only if every item's action and accelerator succeeded.
Status GtkApp::build_menu() {
  if (!spec_.menu) return {};
  auto self = std::static_pointer_cast<GtkApp>(shared_from_this());
  Result<Menu> menu = spec_.menu(self);
  if (!menu.ok()) return Error{menu.error()};

  GMenu* bar = g_menu_new();
  int counter = 0;
  auto add_action = [&](const std::string& name, bool enabled,
                        const std::optional<std::string>& accelerator) -> Status {
    // The accelerator is converted before the action is touched, so an invalid one returns without
    // registering anything for this item.
    std::optional<std::string> accel;
    if (accelerator) {
      auto parsed = gtk_accelerator(*accelerator);
      if (!parsed.ok()) return Error{parsed.error()};
      accel = *parsed;
    }
    // A standard item used in several places has one name and so shares one action; the first
    // occurrence creates it and sets whether it is enabled.
    if (!g_action_map_lookup_action(G_ACTION_MAP(application_), name.c_str())) {
      GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
      g_signal_connect_data(
          action, "activate", G_CALLBACK(on_activate), new ActionData{self, name},
          [](gpointer p, GClosure*) { delete static_cast<ActionData*>(p); }, GConnectFlags(0));
      g_simple_action_set_enabled(action, enabled);
      g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
      g_object_unref(action);
    }
    if (accel) {
      std::string detailed = "app." + name;
      std::vector<std::string> keys = with_equivalent_keys(*accel);
      std::vector<const char*> accels;
      // `accels` only points into the strings of `keys`, which must therefore stay unchanged until
      // the call below; GTK expects the list to end with a null pointer.
      for (const auto& key : keys) accels.push_back(key.c_str());
      accels.push_back(nullptr);
      gtk_application_set_accels_for_action(application_, detailed.c_str(), accels.data());
    }
    return {};
  };

  Status status;
  for (const Submenu& submenu : menu->submenus) {
    GMenu* sub = g_menu_new();
    GMenu* section = g_menu_new();
    for (const MenuItem& item : submenu.items) {
      if (item.kind == MenuItem::Kind::Separator) {
        // An empty section is not added, so a separator at the start or two in a row have no
        // effect: A, separator, separator, B gives two sections.
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
          g_menu_append_section(sub, nullptr, G_MENU_MODEL(section));
          g_object_unref(section);
          section = g_menu_new();
        }
        continue;
      }
      std::string name;
      const char* shown_key = nullptr;
      if (item.kind == MenuItem::Kind::Custom) {
        // Numbered names ("vtl-menu-0", "vtl-menu-1") keep items apart even if they share an id;
        // menu_actions_ leads from the name back to the id. The lock covers just that entry and is
        // released before add_action runs.
        name = "vtl-menu-" + std::to_string(counter++);
        std::lock_guard lock(mutex_);
        menu_actions_[name] = item.id;
      } else {
        const char* standard = standard_action(item.standard);
        if (!standard) continue;
        name = standard;
      }
      // After the first error no further actions are added, but the loop runs on so that every
      // section and submenu is released in the usual way; the error is returned after it.
      if (status.ok()) status = add_action(name, item.enabled, item.accelerator);
      // An accelerator given by the application replaces the standard key, and add_action has
      // already bound it.
      if (item.kind == MenuItem::Kind::Standard && !item.accelerator) {
        StandardKey key = standard_key(item.standard);
        if (key.bound) {
          std::string detailed = "app." + name;
          const char* accels[] = {key.accelerator, nullptr};
          gtk_application_set_accels_for_action(application_, detailed.c_str(), accels);
        } else {
          shown_key = key.accelerator;
        }
      }
      std::string detailed = "app." + name;
      GMenuItem* entry = g_menu_item_new(escape_underscores(item.label).c_str(), detailed.c_str());
      // This attribute only puts the key's text beside the label and binds nothing.
      if (shown_key) g_menu_item_set_attribute(entry, "accel", "s", shown_key);
      g_menu_append_item(section, entry);
      g_object_unref(entry);
    }
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
      g_menu_append_section(sub, nullptr, G_MENU_MODEL(section));
    }
    g_object_unref(section);
    g_menu_append_submenu(bar, escape_underscores(submenu.title).c_str(), G_MENU_MODEL(sub));
    g_object_unref(sub);
  }
  if (!status.ok()) {
    g_object_unref(bar);
    return status;
  }
  // The reference from g_menu_new passes to menu_model_, so `bar` is not released on this path.
  menu_model_ = G_MENU_MODEL(bar);
  return {};
}

// Builds a title per top-level entry but none of the submenus, which TitleItem makes later. The
// bar is the return value, and the holder around it, which is the widget to place in the window,
// comes back through `holder`.
GtkWidget* make_menu_bar(GMenuModel* model, GtkWidget** holder) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (gint i = 0, n = g_menu_model_get_n_items(model); i < n; ++i) {
    gchar* label = nullptr;
    g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
    // As the model's own items: the label's underscores are escaped, not mnemonics.
    GtkWidget* item = GTK_WIDGET(g_object_new(title_item_get_type(), "label", label ? label : "",
                                              "use-underline", TRUE, nullptr));
    g_free(label);
    // The link comes with a reference, which the title now owns and releases on first selection or
    // in finalize.
    reinterpret_cast<TitleItem*>(item)->items =
        g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
  }
  // The bar's own background follows the theme; without it the window's colour
  // (chosen for the appearance at creation) shows through under the theme's text.
  static GtkCssProvider* const bar_style = [] {
    // Made on first use and shared by every later bar.
    GtkCssProvider* style = gtk_css_provider_new();
    gtk_css_provider_load_from_data(style, "menubar { background-color: @theme_bg_color; }", -1,
                                    nullptr);
    return style;
  }();
  // A provider added to a widget's own context styles that widget alone, so neither the titles nor
  // the rest of the window are affected.
  gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(bar_style),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  *holder = GTK_WIDGET(g_object_new(bar_holder_get_type(), nullptr));
  gtk_widget_set_can_focus(*holder, FALSE);  // the keys stay with the page
  gtk_container_add(GTK_CONTAINER(*holder), bar);
  return bar;
}

// Runs an activated item: a name found in menu_actions_ is a custom item and goes to the
// application's handler by id, and any other is matched against the standard names.
void GtkApp::menu_activated(const std::string& action) {
  auto self = std::static_pointer_cast<GtkApp>(shared_from_this());
  std::optional<std::string> id;
  {
    std::lock_guard lock(mutex_);
    // The id is copied out so that the lock is gone before the handler runs; the handler may then
    // call back into code that takes the same mutex.
    if (auto it = menu_actions_.find(action); it != menu_actions_.end()) id = it->second;
  }
  if (id) {
    if (spec_.on_menu_event) {
      try {
        // The call arrives through a GLib signal, and no exception may unwind through C code, so
        // whatever the handler throws ends here.
        spec_.on_menu_event(self, *id);
      } catch (...) {
      }
    }
    return;
  }
  // Standard items act on the window in front.
  GtkWindow* active = gtk_application_get_active_window(application_);
  std::shared_ptr<GtkWin> window = active ? window_for(active) : nullptr;
  auto editing = [&](const char* command) {
    if (!window) return;
    GtkWidget* focus = gtk_window_get_focus(window->native());
    // The focused web view gets the command, which matters when a window holds more than one; if
    // the focus is elsewhere, the window's main view takes it.
    if (focus && WEBKIT_IS_WEB_VIEW(focus)) {
      webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), command);
    } else if (auto view = window->main_view(); view && view->native()) {
      webkit_web_view_execute_editing_command(view->native(), command);
    }
  };
  if (action == "vtl-quit") {
    exit(0);
  } else if (action == "vtl-about") {
    const auto& config = spec_.context.config;
    // The icon at the size desktop About dialogs use, not the full picture.
    gtk_show_about_dialog(active, "program-name", config.product_name.c_str(), "version",
                          config.version.c_str(), "logo", window_icon(128), nullptr);
  } else if (!window) {
    // Quit and About are matched before this test because they work without a window; the actions
    // below need one.
    return;
  } else if (action == "vtl-close-window") {
    (void)window->close();
  } else if (action == "vtl-cut") {
    editing(WEBKIT_EDITING_COMMAND_CUT);
  } else if (action == "vtl-copy") {
    editing(WEBKIT_EDITING_COMMAND_COPY);
  } else if (action == "vtl-paste") {
    editing(WEBKIT_EDITING_COMMAND_PASTE);
  } else if (action == "vtl-select-all") {
    editing(WEBKIT_EDITING_COMMAND_SELECT_ALL);
  } else if (action == "vtl-toggle-full-screen") {
    auto on = window->is_fullscreen();
    // The switch needs the present state, so nothing happens if that cannot be read. The result of
    // the change is dropped, as a menu action has no one to report it to.
    if (on.ok()) (void)window->set_fullscreen(!*on);
  } else if (action == "vtl-minimize") {
    (void)window->minimize();
  } else if (action == "vtl-zoom") {
    auto on = window->is_maximized();
    if (on.ok()) (void)(*on ? window->unmaximize() : window->maximize());
  }
}

}  // namespace vtl::fw::gtk
