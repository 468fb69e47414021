/*
 * Checks how the fake web view treats handlers, history and file drops. Each test builds its own
 * fake application, sets handlers in the window or application description and drives the view by
 * hand. It then compares the return values, and the events or drops its handlers recorded, with
 * what a real view would give.
 */
#include "fixture.h"

namespace vtl::fw::testing {
namespace {

TEST(FakeWebView, HandlersAreDrivenAsThePlatformWould) {
  auto app = FakeApp::create();
  WindowDescription d = window_description("main");
  std::vector<std::string> seen;
  d.handlers.on_navigation = navigation_by_frame([&](const NavigationRequest& r) {
    seen.push_back("nav " + r.url.href() + (r.main_frame ? " main" : " sub"));
    // Lets main-frame navigations through and stops the others, so the results below show that the
    // handler's answer is passed on: true for /a, false for /frame.
    return r.main_frame;
  });
  d.handlers.on_page_load = [&](const WebViewPtr& v, const PageLoadEvent& e) {
    // Reads the view's address inside the handler: it is already the loaded one by then.
    seen.push_back("load " + v->url().value() + " " + e.url);
  };
  d.handlers.on_new_window = [&](const NewWindowRequest& r) {
    seen.push_back("open " + r.url.href());
    return NewWindowResponse::create(app->get_window("main"));
  };
  ASSERT_TRUE(app->build_window(d).ok());
  auto view = app->fake_webview("main");

  EXPECT_TRUE(view->simulate_navigation("http://127.0.0.1:1/a"));
  EXPECT_FALSE(view->simulate_navigation("http://127.0.0.1:1/frame", false));
  // An address that cannot be parsed is refused without asking the handler, so seen gets no entry
  // for it.
  EXPECT_FALSE(view->simulate_navigation("not a url"));
  view->simulate_page_load(PageLoadEvent::Phase::Finished, "http://127.0.0.1:1/a");
  EXPECT_EQ(view->url().value(), "http://127.0.0.1:1/a");
  EXPECT_EQ(view->simulate_new_window("http://127.0.0.1:1/pop").window, app->get_window("main"));
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                "nav http://127.0.0.1:1/a main", "nav http://127.0.0.1:1/frame sub",
                "load http://127.0.0.1:1/a http://127.0.0.1:1/a", "open http://127.0.0.1:1/pop"}));
}

// A view's history holds the documents it committed, from its first: back from the
// first does nothing; a reload keeps its entry and a failed load leaves the history.
TEST(FakeWebView, HistoryHoldsTheCommittedDocumentsFromTheFirst) {
  auto app = FakeApp::create();
  WindowDescription d = window_description("main");
  d.url = WebViewUrl::external("http://127.0.0.1:1/");
  std::vector<std::string> loads;
  d.handlers.on_page_load = [&](const WebViewPtr&, const PageLoadEvent& e) {
    const char* phase = e.phase == PageLoadEvent::Phase::Started    ? "started "
                        : e.phase == PageLoadEvent::Phase::Finished ? "finished "
                                                                    : "failed ";
    loads.push_back(phase + e.url);
  };
  ASSERT_TRUE(app->build_window(d).ok());
  auto view = app->fake_webview("main");
  const std::string a = "http://127.0.0.1:1/", b = "http://127.0.0.1:1/b",
                    c = "http://127.0.0.1:1/c";
  using History = std::vector<std::string>;

  // Building the window commits nothing, so there is neither history nor a way back yet.
  EXPECT_EQ(view->history(), History{});
  EXPECT_FALSE(view->go_back());
  ASSERT_TRUE(view->put_document(a));
  EXPECT_FALSE(view->go_back());       // the first page: nothing before it
  ASSERT_TRUE(view->put_document(a));  // reloaded
  // The failed load reaches the handler but leaves address and history as they were.
  EXPECT_TRUE(view->simulate_load_failure(b, "reset"));
  EXPECT_EQ(view->history(), History{a});
  EXPECT_EQ(view->url().value(), a);

  ASSERT_TRUE(view->put_document(b));
  EXPECT_TRUE(view->go_back());
  EXPECT_EQ(view->url().value(), a);
  EXPECT_EQ(view->history(), (History{a, b}));
  EXPECT_FALSE(view->go_back());
  ASSERT_TRUE(view->put_document(c));  // the entry ahead goes
  EXPECT_EQ(view->history(), (History{a, c}));
  // Going back loads the page again and reports started and finished; put_document() reports
  // started alone.
  EXPECT_EQ(loads,
            (std::vector<std::string>{"started " + a, "started " + a, "failed " + b, "started " + b,
                                      "started " + a, "finished " + a, "started " + c}));
}

TEST(FakeWebView, DropsReachTheHandlerOnlyWhereEnabled) {
  int drops = 0;
  AppSpec spec;
  // True for every drop it gets, so a false from drag() means the handler was not called.
  spec.on_drag_drop = [&](const WebViewPtr&, const DragDropEvent&) { return ++drops > 0; };
  auto app = FakeApp::create(std::move(spec));
  ASSERT_TRUE(app->build_window(window_description("main")).ok());
  WindowDescription closed = window_description("page-1");
  closed.file_drop_enabled = false;
  ASSERT_TRUE(app->build_window(closed).ok());

  EXPECT_TRUE(app->drag("main", DragDropEvent{DragDropEvent::Kind::Drop, {"/tmp/a"}, {}}));
  EXPECT_FALSE(app->drag("page-1", DragDropEvent{DragDropEvent::Kind::Drop, {"/tmp/a"}, {}}));
  EXPECT_FALSE(app->drag("nobody", DragDropEvent{}));
  // One of the three drags reached the handler: page-1 has drops switched off and nobody names no
  // view.
  EXPECT_EQ(drops, 1);
}

}  // namespace
}  // namespace vtl::fw::testing
