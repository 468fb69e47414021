// Windows and child web views under a real X server with openbox.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>

#include "harness.h"

// From gdk/gdkx.h, whose X11 macros clash with this code's names.
extern "C" const char* gdk_x11_screen_get_window_manager_name(GdkScreen* screen);

namespace vtl::fw::testing_gtk {
namespace {

// Runs real GTK windows and WebKit views through the framework and checks what comes back:
// geometry, window and drag events, calls made by pages, and the application's exit. A test fills
// an AppSpec with handlers and hands it to run_app, so its work happens inside the running main
// loop. The window manager, the X server and the page answer later, so the tests pair a condition
// with an action, through Steps or wait_until, and act once the condition holds. State that
// outlives one callback sits in shared pointers the callbacks capture. Two tests end with
// finish(); the other two close their last window and check the exit that follows.
Status built(const Result<WindowPtr>& window) {
  return window.ok() ? Status() : Status(Error{window.error()});
}

// Measures the view against its direct parent, so the result compares with the position and size
// given to the child view, not with screen coordinates. The view must already have a parent. If
// GTK cannot translate the point, x and y stay 0 from the initializer.
GdkRectangle placement(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  GtkWidget* overlay = gtk_widget_get_parent(widget);
  GdkRectangle r{};
  gtk_widget_translate_coordinates(widget, overlay, 0, 0, &r.x, &r.y);
  r.width = gtk_widget_get_allocated_width(widget);
  r.height = gtk_widget_get_allocated_height(widget);
  return r;
}

// Used as a polled condition, so it reports a mismatch as false and not as a test failure. The
// status of with_native is dropped on purpose: if the callback does not run, `match` stays false
// and the step waits on. The callback writes to a local by reference, so it has to run before
// with_native returns.
bool placed_at(const WebViewPtr& view, GdkRectangle expected) {
  bool match = false;
  (void)view->with_native([&](NativeWebView native) {
    GdkRectangle r = placement(static_cast<WebKitWebView*>(native.handle));
    match = r.x == expected.x && r.y == expected.y && r.width == expected.width &&
            r.height == expected.height;
  });
  return match;
}

TEST(FrameworkGtkWindows, ChildWebViewPlacedAndMoved) {
  HttpServer server({
      {"/", {"text/html", "<body style='margin:0'>page</body>"}},
      {"/child.html",
       {"text/html",
        "<script>__VTL_BRIDGE__.invoke('child', "
        "{label: __VTL_BRIDGE__.label});</script>"}},
  });
  auto steps = std::make_shared<Steps>();
  std::shared_ptr<WebViewPtr> child = std::make_shared<WebViewPtr>();
  AppSpec spec;
  // The grant names the child's label, because the call comes from the child view and not from
  // "main", the window around it.
  spec.context.access.allowed["child"] = {loopback_grant({"child"})};
  spec.on_command = [steps, child](CommandCall call) {
    call.read_args();
    // The child's page calls with its own label, from inside the window "main".
    EXPECT_EQ(call.webview->label(), "child");
    EXPECT_EQ(call.args["label"], "child");
    EXPECT_EQ(call.webview->window()->label(), "main");
    // The page is answered before the steps begin; from here on the test works on the view handle
    // alone, which the lambdas keep.
    call.responder.resolve(nullptr);
    auto view = call.webview;
    // The expected rectangle is the one the child was described with: position 10,20 and size 100
    // by 50. It is polled because GTK allocates sizes in a later layout pass, not when the widget
    // is added.
    steps->then(
        [view] {
          return placed_at(view, {10, 20, 100, 50});
        },
        [view] {
          EXPECT_TRUE(view->set_position({30, 40}).ok());
          EXPECT_TRUE(view->set_size({120, 60}).ok());
        });
    steps->then(
        [view] {
          // All four numbers must match at once, so this step passes only after both the move and
          // the resize have been laid out, in whichever order they land.
          return placed_at(view, {30, 40, 120, 60});
        },
        [view] {
          auto window = view->window();
          // The size is asserted first because the next line indexes entry 1. The window's own
          // view comes first in the list, the added child second.
          ASSERT_EQ(window->webviews().size(), 2u);
          EXPECT_EQ(window->webviews()[1]->label(), "child");
          EXPECT_TRUE(view->close().ok());
        });
    // The captured handle outlives the closed view: it can still name its window, while url() must
    // now fail. Both signs are awaited, the window's list shrinking from 2 to 1 and the view
    // refusing calls.
    steps->then([view] { return view->window()->webviews().size() == 1 && !view->url().ok(); },
                [] { finish(); });
    steps->start();
    return true;
  };
  spec.setup = [&server, child](const AppHandle& app) {
    WindowDescription d;
    d.label = "main";
    d.url = WebViewUrl::external(server.url("/"));
    d.handlers.on_page_load = [&server, child](const WebViewPtr& view, const PageLoadEvent& e) {
      // A page load reports more than one phase, and a page may load again. Acting on Finished
      // alone, and only while `*child` is empty, adds the child once; a second one would reuse the
      // label "child".
      if (e.phase != PageLoadEvent::Phase::Finished || *child) return;
      ChildWebViewDescription c;
      c.label = "child";
      c.url = WebViewUrl::external(server.url("/child.html"));
      c.position = {10, 20};
      c.size = {100, 50};
      auto added = view->window()->add_child_webview(c);
      // ASSERT_TRUE returns from this handler on failure, so the dereference of `added` below is
      // reached only with a real view.
      ASSERT_TRUE(added.ok()) << added.error();
      *child = *added;
      EXPECT_EQ(view->app()->get_webview("child"), *added);
    };
    return built(app->build_window(d));
  };
  run_app(std::move(spec));
}

// Geometry in physical pixels at scale 2, the events of a window's life, and the exit
// request once the last window is gone.
TEST(FrameworkGtkWindows, EventsGeometryAndLastWindow) {
  ::setenv("GDK_SCALE", "2", 1);
  struct Seen {
    // The same events recorded at two places: `own` by the window's handler, `app_wide` by the
    // application's. They are compared at exit and must agree in content and order.
    std::vector<WindowEvent::Kind> own, app_wide;
    // Size and position hold the latest reported values and are empty until the first report. An
    // empty optional equals no value, so the conditions below simply keep waiting.
    std::optional<PhysicalSize> size;
    std::optional<PhysicalPosition> position;
    bool focused = false;
    int close_requests = 0;
    std::vector<RunEvent> run_events;
  };
  auto seen = std::make_shared<Seen>();
  auto steps = std::make_shared<Steps>();
  auto window = std::make_shared<WindowPtr>();
  AppSpec spec;
  spec.on_window_event = [seen](const WindowPtr& w, const WindowEvent& e) {
    EXPECT_EQ(w->label(), "w");
    seen->app_wide.push_back(e.kind);
  };
  spec.setup = [seen, steps, window](const AppHandle& app) {
    steps->then(
        [] {
          // Window states need the window manager to be up.
          return std::string(gdk_x11_screen_get_window_manager_name(gdk_screen_get_default())) !=
                 "unknown";
        },
        [app, seen, window] {
          // The window is built and its handler attached within one action, without going back to
          // the main loop in between. An event slipping through that gap would be in `app_wide`
          // but not in `own`, and the comparison at exit would fail.
          WindowDescription d;
          d.label = "w";
          d.url = WebViewUrl::external("about:blank");
          d.inner_size = {400, 300};
          auto built = app->build_window(d);
          ASSERT_TRUE(built.ok()) << built.error();
          *window = *built;
          (*window)->on_event([seen](const WindowPtr&, const WindowEvent& e) {
            seen->own.push_back(e.kind);
            if (e.kind == WindowEvent::Kind::Resized) seen->size = e.size;
            if (e.kind == WindowEvent::Kind::Moved) seen->position = e.position;
            // Remembers that focus was gained at some time; a later loss does not clear it, so the
            // waiting step cannot miss a short focus.
            if (e.kind == WindowEvent::Kind::Focused && e.focused) seen->focused = true;
            // The count rises only for close requests, since && stops at the kind test. The first
            // request makes it 1 and is prevented; the second makes it 2 and goes through.
            if (e.kind == WindowEvent::Kind::CloseRequested && ++seen->close_requests == 1) {
              e.prevent_close();
            }
          });
        });
    steps->then(
        [seen] {
          // The window was described as 400 by 300 logical pixels; at scale 2 its events report
          // 800 by 600 physical ones.
          return seen->size == PhysicalSize{800, 600} && seen->focused;
        },
        [window] {
          EXPECT_EQ((*window)->scale_factor().value_or(0), 2.0);
          EXPECT_EQ((*window)->inner_size().value_or(PhysicalSize{}), (PhysicalSize{800, 600}));
          EXPECT_TRUE((*window)->is_focused().value_or(false));
          // These setters take physical pixels, unlike the description: the next step expects 1000
          // by 700 back, not doubled.
          EXPECT_TRUE((*window)->set_size({1000, 700}).ok());
          EXPECT_TRUE((*window)->set_position({300, 200}).ok());
        });
    steps->then(
        [seen] {
          return seen->size == PhysicalSize{1000, 700} &&
                 seen->position == PhysicalPosition{300, 200};
        },
        [window] {
          EXPECT_EQ((*window)->outer_position().value_or(PhysicalPosition{}),
                    (PhysicalPosition{300, 200}));
          EXPECT_TRUE((*window)->maximize().ok());
        });
    // Maximizing is a request to the window manager, so the state is polled. An error from
    // is_maximized counts as "not yet".
    steps->then([window] { return (*window)->is_maximized().value_or(false); },
                [window] { EXPECT_TRUE((*window)->close().ok()); });
    // The first close request was prevented: the window stays.
    steps->then([seen] { return seen->close_requests == 1; },
                [app, window] {
                  EXPECT_EQ(app->get_window("w"), *window);
                  EXPECT_TRUE((*window)->is_visible().value_or(false));
                  // The second request is not prevented. It destroys the only window, which leads
                  // to the exit request and then to Exit, where the remaining checks run.
                  EXPECT_TRUE((*window)->close().ok());
                });
    steps->start();
    return Status();
  };
  run_app(std::move(spec), std::chrono::seconds(25),
          [seen](const AppHandle& app, const RunEvent& event) {
            // Recorded before the kind is tested, so at Exit the list already ends with Exit
            // itself and the entry before it is at size minus 2. With Ready, ExitRequested and
            // Exit the size is 3 and the request is at index 1.
            seen->run_events.push_back(event);
            if (event.kind != RunEvent::Kind::Exit) return;
            // Guards the indexing below, which needs at least two entries.
            ASSERT_GE(seen->run_events.size(), 3u);
            EXPECT_EQ(seen->run_events[0].kind, RunEvent::Kind::Ready);
            const RunEvent& request = seen->run_events[seen->run_events.size() - 2];
            EXPECT_EQ(request.kind, RunEvent::Kind::ExitRequested);
            // Nobody asked for the exit with a code; it comes from the last window going away. The
            // final Exit event then carries 0.
            EXPECT_FALSE(request.exit_code.has_value());
            EXPECT_EQ(event.exit_code, 0);
            EXPECT_TRUE(app->windows().empty());
            EXPECT_EQ(seen->own, seen->app_wide);
            auto count = [&](WindowEvent::Kind kind) {
              return std::count(seen->own.begin(), seen->own.end(), kind);
            };
            EXPECT_EQ(count(WindowEvent::Kind::CloseRequested), 2);
            EXPECT_EQ(count(WindowEvent::Kind::Destroyed), 1);
            EXPECT_EQ(seen->own.back(), WindowEvent::Kind::Destroyed);
          });
}

}  // namespace
}  // namespace vtl::fw::testing_gtk

namespace vtl::fw::testing_gtk {
namespace {

// The framework's own window commands, called by a page as its title bar would.
TEST(FrameworkGtkWindows, WindowCommandsFromThePage) {
  // The script awaits each call before the next, so the report compares the state before and after
  // one toggle. The catch turns the refused drag into a plain value, which lets the script go on
  // and report the refusal's text. Closing comes last, after the report has been answered.
  HttpServer server({{"/", {"text/html", R"HTML(<div data-vtl-drag-region>bar</div><script>
(async () => {
  const b = window.__VTL_BRIDGE__;
  const before = await b.invoke('plugin:window|is_maximized', {label: b.label});
  await b.invoke('plugin:window|toggle_maximize', {label: b.label});
  await new Promise(r => addEventListener('resize', r, {once: true}));
  const after = await b.invoke('plugin:window|is_maximized', {label: b.label});
  const drag = await b.invoke('plugin:window|start_dragging', {label: b.label}).catch(e => e);
  await b.invoke('report', {before, after, drag});
  await b.invoke('plugin:window|close', {label: b.label});
})();
</script>)HTML"}}});
  auto closes = std::make_shared<int>(0);
  AppSpec spec;
  for (const char* c : {"report", "plugin:window|is_maximized", "plugin:window|toggle_maximize",
                        "plugin:window|start_dragging", "plugin:window|close"}) {
    spec.context.access.allowed[c] = {loopback_grant({"main"})};
  }
  // These checks fit the arguments of "report" alone, so the test also relies on the window
  // commands being answered by the framework without arriving here.
  spec.on_command = [](CommandCall call) {
    call.read_args();
    EXPECT_EQ(call.args["before"], false);
    EXPECT_EQ(call.args["after"], true);
    // No button is down: there is nothing to move the window with.
    EXPECT_EQ(call.args["drag"], "no pointer press to drag the window with");
    return call.responder.resolve(nullptr);
  };
  spec.on_window_event = [closes](const WindowPtr&, const WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::CloseRequested) ++*closes;
  };
  // The return type is spelled out because `return {}` gives a lambda nothing to deduce it from.
  // Setup succeeds before any window exists; a failed build can no longer be its result and is
  // checked inside the action instead.
  spec.setup = [&server](const AppHandle& app) -> Status {
    wait_until(
        [] {
          // GDK answers "unknown" while no window manager runs. The page toggles maximization as
          // soon as it loads, so the window is not built before one is there.
          return std::string(gdk_x11_screen_get_window_manager_name(gdk_screen_get_default())) !=
                 "unknown";
        },
        [app, &server] {
          WindowDescription d;
          d.label = "main";
          d.url = WebViewUrl::external(server.url("/"));
          auto window = app->build_window(d);
          EXPECT_TRUE(window.ok());
        });
    return {};
  };
  // The page's close request closes the window; the last one gone, the app exits.
  run_app(std::move(spec), std::chrono::seconds(25),
          [closes](const AppHandle&, const RunEvent& event) {
            // One close request shows that the page's close command took the ordinary, preventable
            // path and did not destroy the window directly.
            if (event.kind == RunEvent::Kind::Exit) {
              EXPECT_EQ(*closes, 1);
            }
          });
}

}  // namespace
}  // namespace vtl::fw::testing_gtk

namespace vtl::fw::testing_gtk {
namespace {

// Answers GTK's request for the dragged data. The list must end with a null pointer, and the space
// is written as %20 because these are addresses, not paths. The cast only satisfies GTK's
// signature. Nothing here creates the file: the test compares its name.
void offer_file(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const gchar* uris[] = {"file:///tmp/dropped%20file.txt", nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

// File drags over a view reach the drag-and-drop handler, never the page. The pointer
// is driven by xdotool from a drag source window of this process.
TEST(FrameworkGtkWindows, FileDragsReachTheHandler) {
  struct Seen {
    std::vector<DragDropEvent> events;
    int count(DragDropEvent::Kind kind) const {
      return static_cast<int>(std::count_if(events.begin(), events.end(),
                                            [&](const auto& e) { return e.kind == kind; }));
    }
  };
  auto seen = std::make_shared<Seen>();
  auto steps = std::make_shared<Steps>();
  AppSpec spec;
  spec.on_drag_drop = [seen](const WebViewPtr& view, const DragDropEvent& event) {
    EXPECT_EQ(view->label(), "main");
    seen->events.push_back(event);
    // With VTL_TEST_TRACE set, drag events and xdotool commands are printed in the order they
    // happen, which shows where a stalled drag stopped.
    if (std::getenv("VTL_TEST_TRACE")) std::fprintf(stderr, "drag %d\n", int(event.kind));
    return true;
  };
  spec.setup = [seen, steps](const AppHandle& app) -> Status {
    auto window = std::make_shared<WindowPtr>();
    auto source = std::make_shared<GtkWidget*>(nullptr);
    auto drags = std::make_shared<int>(0);  // drags the source began
    steps->then(
        [] {
          return std::string(gdk_x11_screen_get_window_manager_name(gdk_screen_get_default())) !=
                 "unknown";
        },
        [app, window, source, drags] {
          WindowDescription d;
          d.label = "main";
          d.url = WebViewUrl::external("about:blank");
          // The view covers the screen's left part and the source is put at x 700, so the two do
          // not overlap and a pointer move between them really leaves one for the other.
          d.inner_size = {400, 300};
          d.position = LogicalPosition{0, 0};
          auto built = app->build_window(d);
          ASSERT_TRUE(built.ok());
          *window = *built;
          // The drag source: a window offering one file.
          GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
          // An event box has a GdkWindow of its own, which lets it receive the button press that
          // starts a drag.
          GtkWidget* box = gtk_event_box_new();
          gtk_widget_set_size_request(box, 100, 100);
          gtk_container_add(GTK_CONTAINER(w), box);
          // The source starts without targets; the next call adds the URI ones. Button 1 here
          // matches the button xdotool presses.
          gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
          gtk_drag_source_add_uri_targets(box);
          g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_file), nullptr);
          // The swapped connection passes the counter as first argument, and the unary plus turns
          // the lambda into the plain function pointer G_CALLBACK needs. GTK gets a raw pointer,
          // so the counter must outlive the last drag.
          g_signal_connect_swapped(box, "drag-begin", G_CALLBACK(+[](int* n) { ++*n; }),
                                   drags.get());
          gtk_window_move(GTK_WINDOW(w), 700, 0);
          gtk_widget_show_all(w);
          *source = box;
        });
    // Where things are on the screen, once both are mapped.
    auto view_origin = std::make_shared<GdkPoint>();
    auto source_origin = std::make_shared<GdkPoint>();
    // Finds a widget's top left corner on the screen, or answers false while it is missing or
    // unmapped. A widget without its own GdkWindow draws in its parent's, so its allocation is
    // added: a window at 700,0 and an allocation at 5,10 give 705,10.
    auto origin_of = [](GtkWidget* widget, GdkPoint* out) {
      GdkWindow* gdk = widget ? gtk_widget_get_window(widget) : nullptr;
      if (!gdk || !gtk_widget_get_mapped(widget)) return false;
      GtkAllocation a;
      gtk_widget_get_allocation(widget, &a);
      gdk_window_get_origin(gdk, &out->x, &out->y);
      if (!gtk_widget_get_has_window(widget)) {
        out->x += a.x;
        out->y += a.y;
      }
      return true;
    };
    steps->then(
        [window, source, view_origin, source_origin, origin_of] {
          bool view_mapped = false;
          (void)(*window)->webview()->with_native([&](NativeWebView n) {
            view_mapped = origin_of(GTK_WIDGET(n.handle), view_origin.get());
          });
          // The window manager may map the source before it moves it where it was put.
          return view_mapped && origin_of(*source, source_origin.get()) && source_origin->x >= 700;
        },
        [] {});
    // Each move waits for what it should lead to, so a slow machine cannot reorder them.
    auto xdotool = [](const std::string& args) {
      std::string command = "xdotool " + args;
      if (std::getenv("VTL_TEST_TRACE")) std::fprintf(stderr, "run %s\n", command.c_str());
      // The call blocks until xdotool has exited, and the main loop handles the resulting events
      // only afterwards. That is why their effect is awaited by the next step and not checked
      // here. True means the program was started; its exit status is not requested.
      EXPECT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr));
    };
    auto source_point = [source_origin] {
      // The middle of the 100 by 100 source box: an origin of 700,0 gives "750 50".
      return std::to_string(source_origin->x + 50) + " " + std::to_string(source_origin->y + 50);
    };
    auto view_point = [view_origin](int dx) {
      // A point in the view, `dx` pixels right of the place where the drop will happen: with the
      // view at 0,0 a `dx` of 40 gives "160 80".
      return std::to_string(view_origin->x + 120 + dx) + " " + std::to_string(view_origin->y + 80);
    };
    // Queues one step that presses in the middle of the box and moves 30 pixels left, still inside
    // it but past GTK's drag threshold. The points are computed when the step runs, because the
    // origins are still unknown while the steps are queued.
    auto begin_drag = [steps, xdotool, source_point, source_origin] {
      steps->then([] { return true; },
                  [xdotool, source_point, source_origin] {
                    xdotool("mousemove " + source_point() + " mousedown 1");
                    xdotool("mousemove " + std::to_string(source_origin->x + 20) + " " +
                            std::to_string(source_origin->y + 50));
                  });
    };
    using K = DragDropEvent::Kind;
    begin_drag();
    // The first drag goes to the view in three different places, 40, 10 and 0 pixels right of the
    // target, since a pointer that stays put makes no motion. Over is counted with "at least", as
    // one move may report it more than once.
    steps->then([drags] { return *drags >= 1; },
                [xdotool, view_point] { xdotool("mousemove " + view_point(40)); });
    steps->then([seen] { return seen->count(K::Enter) == 1; },
                [xdotool, view_point] { xdotool("mousemove " + view_point(10)); });
    steps->then([seen] { return seen->count(K::Over) >= 1; },
                [xdotool, view_point] { xdotool("mousemove " + view_point(0)); });
    steps->then([seen] { return seen->count(K::Over) >= 2; }, [xdotool] { xdotool("mouseup 1"); });
    steps->then([seen] { return seen->count(K::Drop) == 1; }, [] {});
    begin_drag();
    steps->then([drags] { return *drags == 2; },
                [xdotool, view_point] { xdotool("mousemove " + view_point(0)); });
    // The second drag goes back to the source without a drop. The button is released only after
    // Leave was counted, so the leave comes from the pointer going out and not from the release.
    steps->then([seen] { return seen->count(K::Enter) == 2; },
                [xdotool, source_point] { xdotool("mousemove " + source_point()); });
    steps->then([seen] { return seen->count(K::Leave) == 1; }, [xdotool] { xdotool("mouseup 1"); });
    steps->then(
        [seen] { return seen->count(DragDropEvent::Kind::Leave) >= 1; },
        [seen, view_origin] {
          using K = DragDropEvent::Kind;
          auto& e = seen->events;
          // Guards front() and back(); the sequence needs at least Enter, Over, Drop, Enter and
          // Leave.
          ASSERT_GE(e.size(), 5u);
          EXPECT_EQ(e.front().kind, K::Enter);
          EXPECT_EQ(e.front().paths, std::vector<std::filesystem::path>{"/tmp/dropped file.txt"});
          auto drop =
              std::find_if(e.begin(), e.end(), [](const auto& x) { return x.kind == K::Drop; });
          ASSERT_NE(drop, e.end());
          EXPECT_EQ(drop->paths, e.front().paths);
          // The position is relative to the view: the pointer was at the view's origin plus
          // 120,80, and the origin must be gone from the result.
          EXPECT_EQ(drop->position, (PhysicalPosition{120, 80}));
          // A drop is no leave; the second drag enters again and leaves.
          EXPECT_EQ(seen->count(K::Drop), 1);
          EXPECT_EQ(seen->count(K::Enter), 2);
          EXPECT_EQ(seen->count(K::Leave), 1);
          EXPECT_EQ(e.back().kind, K::Leave);
          EXPECT_GE(seen->count(K::Over), 2);
          finish();
        });
    steps->start();
    return {};
  };
  run_app(std::move(spec));
}

}  // namespace
}  // namespace vtl::fw::testing_gtk
