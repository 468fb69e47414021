/*
 * Opens windows and views in a fake application, acts on them as the program or the user would,
 * and checks the answers of their handles together with the events they cause. The fixture's
 * open() builds a window in app_ and returns its handle. Its window_events() gives "label:kind"
 * texts and its ready_views() gives "plugin:label" texts, both in the order things happened, so
 * many tests end by comparing whole lists. A handler added with on_event hears what happens after
 * it was added, which lets a test leave out the events of its own preparation.
 */
#include <string>
#include <vector>

#include "fixture.h"

namespace vtl::fw::testing {
namespace {

// Keeps the order of the list it is given, so one comparison checks the number of windows, their
// labels and their order.
std::vector<std::string> labels(const std::vector<WindowPtr>& windows) {
  std::vector<std::string> out;
  for (const auto& w : windows) out.push_back(w->label());
  return out;
}

TEST_F(FakeAppTest, WindowsAndViewsAreFoundByLabelInCreationOrder) {
  auto main = open("main");
  // page-2 opens before page-1, so a list sorted by label would not match the expected order.
  open("page-2", WebViewUrl::external("http://127.0.0.1:5173/x?y=1"));
  open("page-1", WebViewUrl::app("/index.html?code=2"));
  // Stops the test here when the window is missing, since main is dereferenced from now on.
  ASSERT_TRUE(main);
  EXPECT_EQ(labels(app_->windows()), (std::vector<std::string>{"main", "page-2", "page-1"}));

  ChildWebViewDescription child;
  child.label = "game-main";
  child.url = WebViewUrl::external("http://localhost:3000/");
  child.position = {10, 20};
  child.size = {300, 200};
  ASSERT_TRUE(main->add_child_webview(child).ok());

  // The child has a label of its own but lives in main's window, so looking it up as a view leads
  // back to that window.
  EXPECT_EQ(app_->get_webview("game-main")->window(), WindowPtr(main));
  EXPECT_EQ(app_->fake_webview("game-main")->size().width, 300);
  ASSERT_EQ(main->webviews().size(), 2u);
  // The window's own view stays first and the added child follows it.
  EXPECT_EQ(main->webviews()[0], main->webview());
  EXPECT_EQ(app_->get_webview("main"), main->webview());
  // A child view creates no window: its label is unknown to get_window although get_webview finds
  // it.
  EXPECT_EQ(app_->get_window("game-main"), nullptr);
  EXPECT_EQ(app_->get_webview("nobody"), nullptr);

  EXPECT_EQ(app_->get_webview("main")->url().value(), "vortle://localhost/index.html");
  EXPECT_EQ(app_->get_webview("page-1")->url().value(), "vortle://localhost/index.html?code=2");
  EXPECT_EQ(app_->get_webview("page-2")->url().value(), "http://127.0.0.1:5173/x?y=1");
  EXPECT_EQ(app_->get_webview("game-main")->url().value(), "http://localhost:3000/");

  // Every plugin hears of every new view, the child included.
  EXPECT_EQ(ready_views(),
            (std::vector<std::string>{"first:main", "second:main", "first:page-2", "second:page-2",
                                      "first:page-1", "second:page-1", "first:game-main",
                                      "second:game-main"}));

  // A closed child leaves its window.
  ASSERT_TRUE(app_->get_webview("game-main")->close().ok());
  EXPECT_EQ(app_->get_webview("game-main"), nullptr);
  EXPECT_EQ(main->webviews().size(), 1u);
}

TEST_F(FakeAppTest, BuildingFailsOnRequestOrOnATakenLabel) {
  open("main");
  // The window and its view share the label "main", so it is taken for a second window and also
  // for a child view.
  EXPECT_FALSE(app_->build_window(window_description("main")).ok());
  ChildWebViewDescription child;
  child.label = "main";
  EXPECT_FALSE(app_->fake_window("main")->add_child_webview(child).ok());

  app_->fail_build_window("no display");
  Result<WindowPtr> w = app_->build_window(window_description("page-1"));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "no display");
  EXPECT_EQ(app_->windows().size(), 1u);
  // Two plugins announce each view, so one window makes two entries and the failed build added
  // none.
  EXPECT_EQ(ready_views().size(), 2u);  // only main's

  // nullopt lifts the forced failure. The label page-1 is still free, because the failed build did
  // not take it.
  app_->fail_build_window(std::nullopt);
  EXPECT_TRUE(app_->build_window(window_description("page-1")).ok());
}

TEST_F(FakeAppTest, FocusBelongsToOneWindow) {
  auto a = open("a");
  auto b = open("b");
  // Each new focused window takes the focus.
  EXPECT_FALSE(a->is_focused().value());
  EXPECT_TRUE(b->is_focused().value());

  a->set_focused(true);
  EXPECT_TRUE(a->is_focused().value());
  EXPECT_FALSE(b->is_focused().value());

  ASSERT_TRUE(b->focus().ok());
  EXPECT_FALSE(a->is_focused().value());
  EXPECT_TRUE(b->is_focused().value());
  // Counts calls of focus() alone: b also gained the focus on opening, and that is not included.
  EXPECT_EQ(b->focus_calls(), 1);

  // Hiding b takes its focus away and hands it to nobody, which is why the expected list ends with
  // a single b.
  ASSERT_TRUE(b->hide().ok());
  EXPECT_FALSE(b->is_focused().value());
  EXPECT_FALSE(b->is_visible().value());

  std::string focused = kind(WindowEvent::Kind::Focused);
  std::vector<std::string> focus_events;
  for (const auto& e : window_events()) {
    // The colon in the suffix keeps a longer kind text with the same ending from matching. The
    // label is what stands before the first colon.
    if (e.ends_with(":" + focused)) focus_events.push_back(e.substr(0, e.find(':')));
  }
  // Each change fires its events in order: the loser first, then the winner.
  EXPECT_EQ(focus_events, (std::vector<std::string>{"a", "a", "b", "b", "a", "a", "b", "b"}));
}

TEST_F(FakeAppTest, ClosePreventedKeepsTheWindow) {
  auto w = open("main");
  int requests = 0;
  w->on_event([&](const WindowPtr&, const WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::CloseRequested) {
      ++requests;
      e.prevent_close();
    }
  });
  // close() succeeds even when a handler prevents it: the result tells that the request was made,
  // not that the window has gone.
  ASSERT_TRUE(w->close().ok());
  EXPECT_TRUE(w->user_close());
  // One request comes from close() and one from user_close(), so both ways pass through the same
  // handler.
  EXPECT_EQ(requests, 2);
  EXPECT_FALSE(w->destroyed());
  EXPECT_EQ(app_->get_window("main"), w);
  EXPECT_EQ(window_events(),
            (std::vector<std::string>{"main:" + kind(WindowEvent::Kind::Focused),
                                      "main:" + kind(WindowEvent::Kind::CloseRequested),
                                      "main:" + kind(WindowEvent::Kind::CloseRequested)}));
}

TEST_F(FakeAppTest, CloseNotPreventedDestroysTheWindow) {
  auto w = open("main");
  // With a second window open, closing main does not remove the last window, which would ask the
  // application to exit.
  open("other");
  std::vector<std::string> seen;
  w->on_event([&](const WindowPtr& self, const WindowEvent& e) {
    if (e.kind == WindowEvent::Kind::Destroyed) {
      // Already gone from the application when it hears of it.
      seen.push_back(app_->get_window(self->label()) ? "still there" : "gone");
    }
  });
  ASSERT_TRUE(w->close().ok());
  EXPECT_TRUE(w->destroyed());
  EXPECT_EQ(seen, std::vector<std::string>{"gone"});
  EXPECT_EQ(app_->get_window("main"), nullptr);
  EXPECT_EQ(app_->get_webview("main"), nullptr);
  EXPECT_TRUE(app_->fake_window("other"));
  auto events = window_events();
  // Guards the index size() - 2 below, which would wrap around on a shorter list.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "main:" + kind(WindowEvent::Kind::CloseRequested));
  EXPECT_EQ(events.back(), "main:" + kind(WindowEvent::Kind::Destroyed));
  // The destruction that follows from close() is not recorded as a call of its own.
  EXPECT_EQ(w->calls(), std::vector<std::string>{"close"});
}

TEST_F(FakeAppTest, DestroySkipsTheCloseRequest) {
  auto w = open("main");
  open("other");
  ASSERT_TRUE(w->destroy().ok());
  // A second destroy() also succeeds, but the list below shows that it fires no second Destroyed.
  ASSERT_TRUE(w->destroy().ok());  // once only
  EXPECT_TRUE(w->destroyed());
  std::vector<std::string> mine;
  for (const auto& e : window_events()) {
    if (e.starts_with("main:")) mine.push_back(e);
  }
  // The first Focused is main gaining the focus on opening, the second is main losing it to
  // "other". No CloseRequested comes before Destroyed.
  EXPECT_EQ(mine, (std::vector<std::string>{"main:" + kind(WindowEvent::Kind::Focused),
                                            "main:" + kind(WindowEvent::Kind::Focused),
                                            "main:" + kind(WindowEvent::Kind::Destroyed)}));
}

TEST_F(FakeAppTest, LastWindowGoneAsksToExitWithoutACode) {
  std::vector<std::string> run_events;
  // Captured by reference, so changing it later switches the same handler from refusing the exit
  // to letting it pass.
  bool veto = true;
  app_->set_run_event_handler([&](const AppHandle&, const RunEvent& e) {
    run_events.push_back(std::to_string(static_cast<int>(e.kind)) + ":" +
                         (e.exit_code ? std::to_string(*e.exit_code) : "none"));
    if (e.kind == RunEvent::Kind::ExitRequested && veto) e.prevent_exit();
  });
  const std::string requested = std::to_string(static_cast<int>(RunEvent::Kind::ExitRequested));
  const std::string exit = std::to_string(static_cast<int>(RunEvent::Kind::Exit));

  ASSERT_TRUE(open("main")->destroy().ok());
  EXPECT_EQ(run_events, std::vector<std::string>{requested + ":none"});
  // The refused exit leaves the application running, so it still takes tasks.
  EXPECT_TRUE(app_->run_on_main_thread([] {}).ok());

  veto = false;
  ASSERT_TRUE(open("main")->destroy().ok());
  // The second round adds a request without a code and then Exit with code 0. From then on tasks
  // are refused.
  EXPECT_EQ(run_events,
            (std::vector<std::string>{requested + ":none", requested + ":none", exit + ":0"}));
  EXPECT_FALSE(app_->run_on_main_thread([] {}).ok());
}

TEST_F(FakeAppTest, FailedQueriesAndOperationsReportTheirText) {
  auto w = open("main");
  w->fail("outer_position", "no position");
  w->fail("show", "cannot show");
  EXPECT_EQ(w->outer_position().error(), "no position");
  EXPECT_EQ(w->show().error(), "cannot show");
  EXPECT_EQ(w->show_calls(), 0);
  w->fail("show", std::nullopt);
  EXPECT_TRUE(w->show().ok());
  // Neither the failed query nor the failed show() is recorded, just the show() that succeeded.
  EXPECT_EQ(w->calls(), std::vector<std::string>{"show"});
}

TEST_F(FakeAppTest, GeometryFollowsTheDescriptionAndTheUser) {
  WindowDescription d = window_description("main");
  d.inner_size = {1024, 700};
  d.position = LogicalPosition{40, 50};
  ASSERT_TRUE(app_->build_window(d).ok());
  auto w = app_->fake_window("main");
  // Logical values come back as the same physical numbers, so the scale factor is one here.
  EXPECT_EQ(w->inner_size().value(), (PhysicalSize{1024, 700}));
  EXPECT_EQ(w->outer_position().value(), (PhysicalPosition{40, 50}));
  EXPECT_EQ(w->title().value(), "Title of main");

  w->user_move({-5, 7});
  w->user_resize({640, 480});
  EXPECT_EQ(w->outer_position().value(), (PhysicalPosition{-5, 7}));
  EXPECT_EQ(w->inner_size().value(), (PhysicalSize{640, 480}));
  auto events = window_events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "main:" + kind(WindowEvent::Kind::Moved));
  EXPECT_EQ(events.back(), "main:" + kind(WindowEvent::Kind::Resized));
}

// What the window manager does on its own comes as GTK reports it: the state first, with
// a Resized of the old geometry, then the new place and size.
TEST_F(FakeAppTest, WindowManagerStatesComeBeforeTheirGeometry) {
  auto w = open("main");
  // Place and size are set before the handler is added, so their events stay out of the list.
  ASSERT_TRUE(w->set_position({40, 50}).ok());
  ASSERT_TRUE(w->set_size({800, 600}).ok());
  std::vector<std::string> seen;
  w->on_event([&seen](const WindowPtr& window, const WindowEvent& e) {
    // The state and geometry are queried inside the handler, so each line shows what a listener
    // can see at that moment, not just at the end.
    const char* state = window->is_maximized().value()   ? "maximised"
                        : window->is_minimized().value() ? "minimised"
                                                         : "normal";
    auto p = window->outer_position().value();
    auto s = window->inner_size().value();
    // Any kind other than Moved is written as "resized", so an unexpected event would add a line
    // and fail the comparison.
    seen.push_back(std::string(e.kind == WindowEvent::Kind::Moved ? "moved " : "resized ") +
                   state + " " + std::to_string(p.x) + "," + std::to_string(p.y) + " " +
                   std::to_string(s.width) + "x" + std::to_string(s.height));
  });
  w->user_minimize();
  w->user_restore();
  w->user_maximize({0, 25}, {1280, 775});
  w->user_unmaximize();
  // Minimising and restoring give one line each, maximising and its undoing three each. The
  // undoing returns to 40,50 and 800x600, the geometry from before user_maximize.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "resized minimised 40,50 800x600",
                      "resized normal 40,50 800x600",
                      "resized maximised 40,50 800x600",
                      "moved maximised 0,25 800x600",
                      "resized maximised 0,25 1280x775",
                      "resized normal 0,25 1280x775",
                      "moved normal 40,50 1280x775",
                      "resized normal 40,50 800x600",
                  }));
}

}  // namespace
}  // namespace vtl::fw::testing
