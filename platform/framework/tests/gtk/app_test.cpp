// Application-wide operations: run events, threads, menu, badge, theme, icons.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "backend.h"
#include "harness.h"

namespace vtl::fw::testing_gtk {
namespace {

// Encodes a small opaque square as a real PNG, so that the icon test goes through actual image
// decoding. GdkPixbuf allocates the buffer and leaves it to the caller, hence the copy into the
// vector before g_free.
std::vector<uint8_t> png_image() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gdk_pixbuf_fill(pixbuf, 0x3366ffff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::vector<uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// Reads the setting that GTK keeps for the whole process. The variable must be a gboolean, because
// g_object_get writes a value of that size, which is wider than a C++ bool.
bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

// The run is a chain across threads: setup starts a worker, the worker posts a task that clicks
// the menu item, and the menu handler starts another thread that asks to exit twice. The first
// request is refused and the second ends the run, so the checks in the Exit branch come last.
TEST(FrameworkGtkApp, RunEventsThreadsMenuAndAppWideState) {
  AppSpec spec;
  spec.menu = [](const AppHandle&) -> Result<Menu> {
    Menu menu;
    menu.submenus.push_back(
        Submenu{"File",
                {MenuItem::custom("reload", "Reload", true, "CmdOrCtrl+R"), MenuItem::separator(),
                 MenuItem::standard_item(StandardItem::Services, "Services"),
                 MenuItem::standard_item(StandardItem::Quit, "Quit")}});
    return menu;
  };
  // Shared ownership lets the list outlive this scope's use of it while the callbacks still hold
  // it.
  auto exit_requests = std::make_shared<std::vector<std::optional<int>>>();
  spec.on_menu_event = [exit_requests](const AppHandle& app, const std::string& id) {
    EXPECT_TRUE(app->is_main_thread());
    EXPECT_EQ(id, "reload");
    // Exits asked for from another thread; the first is vetoed.
    std::thread([app] {
      // The thread holds its own handle to the application, because it is detached and may run on
      // after the menu handler has returned.
      EXPECT_FALSE(app->is_main_thread());
      // Both requests come from one thread, which is why the list checked at Exit can expect 5
      // before 0.
      app->exit(5);
      app->exit(0);
    }).detach();
  };
  spec.setup = [](const AppHandle& app) -> Status {
    WindowDescription d;
    d.label = "w";
    d.title = "first";
    d.url = WebViewUrl::external("about:blank");
    auto window = app->build_window(d);
    // Passes the reason on as the result of setup, so the window is not used below when it could
    // not be built.
    if (!window.ok()) return Error{window.error()};
    WindowPtr w = *window;

    // Calls from another thread run on the main thread; those that answer wait for it
    // (the main thread goes on meanwhile). Then the menu is clicked, which exits.
    std::thread([app, w] {
      // Sets and then reads from the worker: the title read back must already contain the change
      // made by the call before it.
      EXPECT_TRUE(w->set_title("second").ok());
      EXPECT_EQ(w->title().value_or(""), "second");
      EXPECT_TRUE(app->run_on_main_thread([app] {
                       EXPECT_TRUE(app->is_main_thread());
                       // GTK is not thread-safe, so the action is activated inside the posted task
                       // and not on the worker itself.
                       g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()),
                                                      "vtl-menu-0", nullptr);
                     })
                      .ok());
    }).detach();

    // The badge and the menu model are members of the GTK backend, so the test needs the concrete
    // type behind the general handle.
    auto* gtk_app = dynamic_cast<gtk::GtkApp*>(app.get());
    EXPECT_TRUE(w->set_badge_label("3").ok());
    // The badge is set through a window but kept by the application.
    EXPECT_EQ(gtk_app->badge(), "3");
    EXPECT_TRUE(w->set_badge_label(std::nullopt).ok());
    EXPECT_EQ(gtk_app->badge(), std::nullopt);

    EXPECT_FALSE(prefers_dark());
    EXPECT_TRUE(app->set_theme(Theme::Dark).ok());
    EXPECT_TRUE(prefers_dark());
    EXPECT_TRUE(app->set_theme(std::nullopt).ok());
    // Clearing the theme must bring back the preference found at the start, which the first check
    // requires to be light.
    EXPECT_FALSE(prefers_dark());

    std::vector<uint8_t> png = png_image();
    EXPECT_TRUE(app->set_app_icon_png(png).ok());
    GList* icons = gtk_window_get_default_icon_list();
    EXPECT_EQ(g_list_length(icons), 7u);  // the usual sizes, 256 down to 16
    // The list belongs to the caller but the images in it do not, so the list alone is freed.
    g_list_free(icons);
    std::vector<uint8_t> junk = {1, 2, 3};
    auto refused = app->set_app_icon_png(junk);
    EXPECT_FALSE(refused.ok());
    // EXPECT_FALSE does not stop the test, and error() should be read just when there is an error.
    if (!refused.ok()) {
      EXPECT_NE(refused.error().find("could not read the icon"), std::string::npos);
    }

    EXPECT_TRUE(w->request_user_attention_informational().ok());
    EXPECT_TRUE(w->webview()
                    ->with_native([](NativeWebView view) {
                      // The window is reached from the native view by climbing to its top-level
                      // widget. GTK shows the request for attention there as the urgency hint.
                      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view.handle));
                      EXPECT_TRUE(gtk_window_get_urgency_hint(GTK_WINDOW(top)));
                    })
                    .ok());

    // The menu: its accelerator, items without a counterpart left out, a click.
    GtkApplication* application = GTK_APPLICATION(g_application_get_default());
    // Actions of the application carry the prefix "app." here, while the action group itself takes
    // the bare name, as in the activation above. With no accelerator set the array holds just its
    // closing null, so the comparison would fail without reading past it.
    gchar** accels = gtk_application_get_accels_for_action(application, "app.vtl-menu-0");
    EXPECT_STREQ(accels[0], "<Primary>r");  // GTK's name for <Control>
    g_strfreev(accels);
    GMenuModel* file = g_menu_model_get_item_link(gtk_app->menu_model(), 0, G_MENU_LINK_SUBMENU);
    // The separator becomes a boundary between sections, and Services is left out. A flat menu or
    // a kept Services item would give another structure.
    EXPECT_EQ(g_menu_model_get_n_items(file), 2);  // two sections: Reload | Quit
    g_object_unref(file);
    return {};
  };
  run_app(std::move(spec), std::chrono::seconds(25),
          [exit_requests](const AppHandle&, const RunEvent& event) {
            if (event.kind == RunEvent::Kind::ExitRequested) {
              // The code is noted before the veto, so the refused request is in the list too.
              exit_requests->push_back(event.exit_code);
              if (event.exit_code == 5) event.prevent_exit();
            }
            if (event.kind == RunEvent::Kind::Exit) {
              // Exit is reached after 5 was refused and 0 accepted, and it carries the code of the
              // accepted request.
              EXPECT_EQ(*exit_requests, (std::vector<std::optional<int>>{5, 0}));
              EXPECT_EQ(event.exit_code, 0);
            }
          });
}

// Tasks posted from several threads at once, and from tasks running on the main thread,
// all run there, each thread's in the order it posted them.
TEST(FrameworkGtkApp, PostedTasksRunInOrderFromEveryThread) {
  constexpr int kThreads = 4;
  constexpr int kPosts = 2000;
  AppSpec spec;
  spec.setup = [](const AppHandle& app) -> Status {
    // Thread t's posts in list t, the follow-ups they posted in list kThreads + t.
    auto seen = std::make_shared<std::vector<std::vector<int>>>(2 * kThreads);
    // Runs after each follow-up and does nothing until all entries are there: 2 * 4 * 2000 =
    // 16000. The lists need no lock, because they are touched on the main thread alone.
    auto check = [seen] {
      size_t total = 0;
      for (const auto& list : *seen) total += list.size();
      if (total < 2 * kThreads * size_t{kPosts}) return;
      for (const auto& list : *seen) {
        // A failed ASSERT leaves this lambda, so finish() is not reached when a list is wrong.
        ASSERT_EQ(list.size(), size_t{kPosts});
        // Value i at index i means that nothing was lost, doubled or overtaken within a list.
        for (int i = 0; i < kPosts; ++i) ASSERT_EQ(list[i], i);
      }
      finish();
    };
    for (int t = 0; t < kThreads; ++t) {
      // Everything is captured by value, because setup returns while the detached threads are
      // still posting.
      std::thread([app, seen, check, t] {
        for (int i = 0; i < kPosts; ++i) {
          EXPECT_TRUE(app->run_on_main_thread([app, seen, check, t, i] {
                           EXPECT_TRUE(app->is_main_thread());
                           (*seen)[t].push_back(i);
                           // One post from the main thread for each: it comes after this one.
                           EXPECT_TRUE(app->run_on_main_thread([seen, check, t, i] {
                                            (*seen)[kThreads + t].push_back(i);
                                            // Checking in the follow-ups is enough: each comes
                                            // after its own post, so the last entry of the run is
                                            // a follow-up.
                                            check();
                                          })
                                           .ok());
                         })
                          .ok());
        }
      }).detach();
    }
    return {};
  };
  run_app(std::move(spec));
}

TEST(FrameworkGtkApp, BadgeSignalsReachTheSessionBusWithTheLastState) {
  start_display(false);
  // The bus must be running and its address in the environment before the application connects,
  // since GLib looks the session bus up there.
  std::string address = start_session_bus();
  ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  // The listener has a connection of its own, apart from the one the application uses, so a signal
  // seen here has really travelled over the bus. The message bus flag makes GDBus register with
  // the bus, which a connection opened by address does not do otherwise.
  GDBusConnection* listener = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(listener, nullptr);
  // (count, count-visible) of every Update seen.
  static std::vector<std::pair<int64_t, bool>> seen;
  // Sender and object path are left open, so the signal is matched by interface and name. The
  // callback is delivered through the main loop.
  g_dbus_connection_signal_subscribe(
      listener, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
          GVariant* params, gpointer) {
        const gchar* uri = nullptr;
        GVariant* props = nullptr;
        // "&s" lends the string from params, while "@a{sv}" hands out a new reference, which is
        // why props is released and uri is not.
        g_variant_get(params, "(&s@a{sv})", &uri, &props);
        EXPECT_STREQ(uri, "application://org.vortle.test.badge.desktop");
        // A lookup that finds no key or another type leaves its variable alone, so a missing count
        // is recorded as -1 and cannot pass for the 0 of a cleared badge.
        int64_t count = -1;
        gboolean visible = FALSE;
        g_variant_lookup(props, "count", "x", &count);
        g_variant_lookup(props, "count-visible", "b", &visible);
        g_variant_unref(props);
        seen.emplace_back(count, visible);
      },
      nullptr, nullptr);

  AppSpec spec;
  spec.context.config.identifier = "org.vortle.test.badge";
  spec.setup = [](const AppHandle& app) -> Status {
    auto* gtk_app = dynamic_cast<gtk::GtkApp*>(app.get());
    // Set before the bus has come, in one turn of the loop: the last state goes out.
    gtk_app->set_badge("busy");
    gtk_app->set_badge("7");
    // The steps are chained as callbacks and not waited for in place, because the signals arrive
    // through the same main loop that runs this code.
    wait_until([] { return !seen.empty(); },
               [gtk_app] {
                 // One entry with 7 shows that "busy", replaced in the same turn, was never sent.
                 EXPECT_EQ(seen, (std::vector<std::pair<int64_t, bool>>{{7, true}}));
                 gtk_app->set_badge("12");
                 wait_until([] { return seen.size() >= 2; },
                            [gtk_app] {
                              EXPECT_EQ(seen.back(), std::make_pair(int64_t{12}, true));
                              gtk_app->set_badge("3");
                              gtk_app->set_badge(std::nullopt);
                              wait_until([] { return seen.size() >= 3; },
                                         [] {
                                           // "3" and its removal happen in one turn, so they add
                                           // one signal and not two. The cleared badge is sent as
                                           // count 0 and not visible.
                                           EXPECT_EQ(seen.size(), 3u);
                                           EXPECT_EQ(seen.back(),
                                                     std::make_pair(int64_t{0}, false));
                                           finish();
                                         });
                            });
               });
    return {};
  };
  run_app(std::move(spec));
}

// The first window's page loads in the web process that the view made at start on
// about:blank started, whether that blank page is still loading or done, and never
// sees it: its history is its own page alone, so its history.back() has nowhere to go,
// and only its own loads are reported, with its label. An address asked for during the
// first load is the one loaded.
enum class Spare { Loading, Loaded, NavigatedWhileLoading };

// Runs one scenario in one of three timings. The page reports its history length and then tries to
// go back, so a leftover blank page would show both as a longer history and as an extra load.
void first_window_uses_the_spare_view(Spare when) {
  start_display(false);
  static const char* const kPage = R"HTML(<!doctype html><script>
window.__VTL_BRIDGE__.invoke('report', {label: window.__VTL_BRIDGE__.label,
                                        history: history.length});
history.back();
</script>)HTML";
  // Both paths serve the same page, so a load of "/two" differs from one of "/" in its address
  // alone.
  static HttpServer server({{"/", {"text/html", kPage}}, {"/two", {"text/html", kPage}}});
  static std::vector<std::string> loads;
  static std::map<std::string, Json> histories;  // by label
  AppSpec spec;
  spec.context.config.identifier = "org.vortle.test.spare";
  spec.context.access.allowed["report"] = {loopback_grant({"main", "second"})};
  spec.on_command = [](CommandCall call) {
    // The arguments arrive unread, so this must come before call.args is used.
    call.read_args();
    histories[call.args["label"].get<std::string>()] = call.args["history"];
    call.responder.resolve(nullptr);
    return true;
  };
  spec.setup = [when](const AppHandle& app) -> Status {
    auto* gtk_app = dynamic_cast<gtk::GtkApp*>(app.get());
    // The spare view exists before any window is built.
    EXPECT_TRUE(gtk_app->has_spare_view());
    auto build = [app, gtk_app](const std::string& label) {
      WindowDescription d;
      d.label = label;
      d.url = WebViewUrl::external(server.url("/"));
      d.handlers.on_page_load = [](const WebViewPtr& view, const PageLoadEvent& event) {
        loads.push_back(
            view->label() +
            (event.phase == PageLoadEvent::Phase::Started ? " started " : " finished ") +
            event.url);
      };
      auto built = app->build_window(d);
      EXPECT_TRUE(built.ok());
      // The first window takes the spare view, and none is there after the second window either.
      EXPECT_FALSE(gtk_app->has_spare_view());
      // Null tells the caller that the build failed, so main is tested before it navigates.
      return built.ok() ? (*built)->webview() : nullptr;
    };
    auto check = [build, when] {
      WebViewPtr main = build("main");
      const std::string first = server.url(when == Spare::NavigatedWhileLoading ? "/two" : "/");
      if (main && when == Spare::NavigatedWhileLoading) {
        // Asked for right after the build, while the first load is under way: "/two" must replace
        // "/" without "/" appearing in the list of loads.
        EXPECT_TRUE(main->navigate(first).ok());
      }
      wait_until([] { return loads.size() >= 2 && histories.count("main"); },
                 [build, first, main] {
                   // The name is cut because Linux keeps 15 characters of a process name. A single
                   // process means that the window did not start another one beside the spare
                   // view's.
                   EXPECT_EQ(descendant_processes("WebKitWebProces").size(), 1u);
                   EXPECT_EQ(histories["main"], 1);
                   EXPECT_TRUE(main->with_native([](NativeWebView native) {
                                     auto* view = static_cast<WebKitWebView*>(native.handle);
                                     // Asks WebKit itself as well as the page, whose history
                                     // length alone would not show a blank entry hidden from it.
                                     EXPECT_FALSE(webkit_web_view_can_go_back(view));
                                   })
                                   .ok());
                   // A second window makes a view of its own.
                   build("second");
                   wait_until([] { return loads.size() >= 4 && histories.count("second"); },
                              [first] {
                                const std::string url = server.url("/");
                                // The exact list rules out a load of about:blank, a load of the
                                // replaced address, and one caused by history.back().
                                EXPECT_EQ(loads,
                                          (std::vector<std::string>{
                                              "main started " + first, "main finished " + first,
                                              "second started " + url, "second finished " + url}));
                                EXPECT_EQ(histories["second"], 1);
                                finish();
                              });
                 });
    };
    if (when == Spare::Loaded) {
      // Waits for the blank page to finish, and only then builds the first window.
      wait_until([gtk_app] { return gtk_app->spare_view_loaded(); }, check);
    } else {
      // Builds in the same turn of the loop, and first makes sure that the blank page is still
      // loading. Otherwise this timing would silently repeat the Loaded one.
      EXPECT_FALSE(gtk_app->spare_view_loaded());
      check();
    }
    return {};
  };
  run_app(std::move(spec));
}

TEST(FrameworkGtkApp, FirstWindowUsesTheSpareViewWhileItsBlankPageLoads) {
  first_window_uses_the_spare_view(Spare::Loading);
}

TEST(FrameworkGtkApp, FirstWindowUsesTheSpareViewOnceItsBlankPageLoaded) {
  first_window_uses_the_spare_view(Spare::Loaded);
}

TEST(FrameworkGtkApp, AddressAskedForDuringTheFirstLoadIsTheOneLoaded) {
  first_window_uses_the_spare_view(Spare::NavigatedWhileLoading);
}

// The modifier is valid and the key is not. The error must name the whole accelerator and the part
// that was not understood, and it comes from build_app, before anything runs.
TEST(FrameworkGtkApp, BadAcceleratorFailsTheBuild) {
  start_display(false);
  AppSpec spec;
  spec.context.config.identifier = "org.vortle.test.badaccel";
  spec.menu = [](const AppHandle&) -> Result<Menu> {
    Menu menu;
    menu.submenus.push_back(
        Submenu{"File", {MenuItem::custom("x", "X", true, "CmdOrCtrl+Banana")}});
    return menu;
  };
  auto built = build_app(std::move(spec));
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "invalid accelerator CmdOrCtrl+Banana: unknown key Banana");
}

// A download: pre-filled with the suggested name, sent elsewhere by the handler, then
// finished; one the handler cancels reports nothing more.
TEST(FrameworkGtkApp, DownloadsGoWhereTheHandlerSays) {
  // The server is captured by reference below. It is declared before run_app is called and so
  // outlives the run.
  HttpServer server({
      {"/", {"text/html", "<title>page</title>"}},
      {"/report",
       {"application/octet-stream", "hello",
        "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"}},
      {"/refused",
       {"application/octet-stream", "no",
        "Content-Disposition: attachment; filename=\"refused.bin\"\r\n"}},
  });
  const auto folder = test_folder() / "downloads";
  std::filesystem::create_directories(folder);
  auto events = std::make_shared<std::vector<std::string>>();
  AppSpec spec;
  spec.setup = [&server, folder, events](const AppHandle& app) -> Status {
    WindowDescription d;
    d.label = "main";
    d.url = WebViewUrl::external(server.url("/"));
    d.handlers.on_page_load = [&server, events](const WebViewPtr& view, const PageLoadEvent& e) {
      // Keeps the last slash and what follows it, so the port, which changes between runs, stays
      // out of the list.
      events->push_back(std::string(e.phase == PageLoadEvent::Phase::Started ? "start " : "end ") +
                        e.url.substr(e.url.rfind('/')));
      // The first load gives two entries, start and end, so the download begins at that point.
      // Later events make the list longer, and the condition cannot hold again.
      if (e.phase == PageLoadEvent::Phase::Finished && events->size() == 2) {
        EXPECT_TRUE(view->navigate(server.url("/refused")).ok());
      }
    };
    d.handlers.on_download = [&server, folder, events](const WebViewPtr& view,
                                                       DownloadEvent& event) {
      EXPECT_EQ(view->label(), "main");
      if (auto* requested = std::get_if<DownloadRequested>(&event.event)) {
        std::string name = requested->destination.filename().string();
        events->push_back("requested " + name);
        if (name == "refused.bin") {
          // Starts the second download from within the refusal of the first, so the accepted one
          // also shows that a cancelled download does not disturb the next.
          EXPECT_TRUE(view->navigate(server.url("/report")).ok());
          return false;
        }
        EXPECT_EQ(requested->url.href(), server.url("/report"));
        // The handler redirects the file by overwriting the destination in the event, and
        // returning true lets the download go on.
        requested->destination = folder / "saved.pdf";
        return true;
      }
      auto& finished = std::get<DownloadFinished>(event.event);
      events->push_back(std::string("finished ") + (finished.success ? "ok" : "failed"));
      // The finished event must name the place chosen by the handler, not the suggested file name.
      EXPECT_EQ(finished.path, folder / "saved.pdf");
      std::ifstream in(folder / "saved.pdf");
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(content, "hello");
      // Downloads are no page loads.
      EXPECT_EQ(*events, (std::vector<std::string>{"start /", "end /", "requested refused.bin",
                                                   "requested report.pdf", "finished ok"}));
      // The view was sent to two download addresses, yet it still shows the page it had.
      EXPECT_EQ(view->url().value_or(""), server.url("/"));
      finish();
      return true;
    };
    auto window = app->build_window(d);
    return window.ok() ? Status() : Status(Error{window.error()});
  };
  run_app(std::move(spec));
}

}  // namespace
}  // namespace vtl::fw::testing_gtk
