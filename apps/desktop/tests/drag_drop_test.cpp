/*
 * Feeds drag events to a fake app and compares the scripts each view then records with the exact
 * text expected. The fixture routes the events through on_webview_drag_drop and opens a main view
 * on the engine's address. Zoom and hover are kept outside the fake app, hover by view label, so
 * the fixture resets both between tests. Enter, over and leave are checked straight after the
 * call, while a drop with paths is described on another thread and has to be waited for.
 */
#include "src/main/drag_drop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "src/clipboard/clipboard.h"
#include "src/main/main_window.h"
#include "src/main/routes.h"
#include "tests/shell_test_support.h"
#include "vtl/fw/testing/fake.h"

namespace vtl::desktop {
namespace {

using fw::DragDropEvent;
using fw::testing::FakeApp;
using fw::testing::FakeWebView;
using Kind = DragDropEvent::Kind;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;

constexpr const char* kEngine = "http://127.0.0.1:4312/";

// The detail is pasted in as raw JSON text, so a comparison also covers key order and number
// format: 200.0 and 200 would differ.
std::string script_of(const std::string& detail) {
  return "dispatchEvent(new CustomEvent('vtl-file-drop', { detail: " + detail + " }))";
}

DragDropEvent drag(Kind kind, std::vector<std::filesystem::path> paths = {}, int x = 0, int y = 0) {
  DragDropEvent event;
  event.kind = kind;
  event.paths = std::move(paths);
  event.position = {x, y};
  return event;
}

class DragDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_engine_url(Url::parse(kEngine).value());
    fw::AppSpec spec;
    spec.on_drag_drop = on_webview_drag_drop;
    app_ = FakeApp::create(std::move(spec));
    main_ = view("main", "http://127.0.0.1:4312/home");
    apply_zoom(app_, 100);
    // Drops whatever opening and zooming the view recorded, so that a test compares drag scripts
    // alone.
    main_->clear_scripts();
  }
  // Both states outlive the app. A hover left under one of these labels would let the next test's
  // over be heard without an enter. A test that uses a new label has to add it here.
  void TearDown() override {
    apply_zoom(app_, 100);
    for (const char* label : {"main", "page-0", "play-local-5173"}) track_drag_hover(label, false);
  }

  std::shared_ptr<FakeWebView> view(const std::string& label, const std::string& address) {
    return testing::open_view(*app_, label, address);
  }

  std::shared_ptr<FakeApp> app_;
  std::shared_ptr<FakeWebView> main_;
};

TEST_F(DragDropTest, PositionsAreDividedByTheZoom) {
  struct Case {
    uint32_t zoom;
    int x, y;
    std::string detail;
  };
  // At 125 percent, 250 / 1.25 = 200 and 100 / 1.25 = 80; at 50 percent the same point doubles to
  // 500 and 200. Whole results still carry a decimal point, as 0 and 7 show at 100 percent.
  const Case cases[] = {
      {125, 250, 100, R"({"count":1,"kind":"enter","x":200.0,"y":80.0})"},
      {50, 250, 100, R"({"count":1,"kind":"enter","x":500.0,"y":200.0})"},
      {100, 0, 7, R"({"count":1,"kind":"enter","x":0.0,"y":7.0})"},
  };
  for (const Case& c : cases) {
    apply_zoom(app_, c.zoom);
    main_->clear_scripts();
    app_->drag("main", drag(Kind::Enter, {"/tmp/a"}, c.x, c.y));
    EXPECT_EQ(main_->scripts(), std::vector<std::string>{script_of(c.detail)}) << c.zoom;
  }
}

// Each row: the events in order and the details the page hears.
TEST_F(DragDropTest, HoverFollowsTheStatesOfADrag) {
  struct Case {
    const char* name;
    std::vector<DragDropEvent> events;
    std::vector<std::string> details;
  };
  const std::vector<std::filesystem::path> three = {"/a", "/b", "/c"};
  const std::string enter3 = R"({"count":3,"kind":"enter","x":10.0,"y":20.0})";
  const std::string over = R"({"kind":"over","x":11.0,"y":21.0})";
  const std::string leave = R"({"kind":"leave"})";
  // An empty list means that the page hears nothing. An enter without paths ends a hover silently,
  // so the over and leave after it are dropped. A drop without paths ends it too, but is told to
  // the page as a leave: three paths enter, the drop gives the leave, and the later leave and over
  // add nothing.
  const Case cases[] = {
      {"enter, over, leave",
       {drag(Kind::Enter, three, 10, 20), drag(Kind::Over, {}, 11, 21), drag(Kind::Leave)},
       {enter3, over, leave}},
      {"enter again while hovering",
       {drag(Kind::Enter, three, 10, 20), drag(Kind::Enter, three, 10, 20)},
       {enter3, enter3}},
      {"text is dragged", {drag(Kind::Enter, {}, 10, 20), drag(Kind::Over, {}, 11, 21)}, {}},
      {"an enter without paths ends the hover",
       {drag(Kind::Enter, three, 10, 20), drag(Kind::Enter), drag(Kind::Over, {}, 11, 21),
        drag(Kind::Leave)},
       {enter3}},
      {"over and leave without an enter", {drag(Kind::Over, {}, 1, 1), drag(Kind::Leave)}, {}},
      {"a drop without paths",
       {drag(Kind::Enter, three, 10, 20), drag(Kind::Drop), drag(Kind::Leave),
        drag(Kind::Over, {}, 11, 21)},
       {enter3, leave}},
  };
  for (const Case& c : cases) {
    main_->clear_scripts();
    for (const DragDropEvent& event : c.events) app_->drag("main", event);
    std::vector<std::string> scripts;
    for (const std::string& detail : c.details) scripts.push_back(script_of(detail));
    EXPECT_EQ(main_->scripts(), scripts) << c.name;
    // Some rows end while still hovering, such as the repeated enter; forgetting that here lets
    // each row start from the same state.
    track_drag_hover("main", false);
  }
}

TEST_F(DragDropTest, ADropGivesItsEntriesAtItsPositionAndEndsTheHover) {
  TempDir dir;
  write_file(dir / "one.txt", "1");
  write_file(dir / "two.txt", "22");
  const std::string one = (dir / "one.txt").string();
  const std::string two = (dir / "two.txt").string();
  apply_zoom(app_, 200);
  main_->clear_scripts();
  app_->drag("main", drag(Kind::Enter, {one, two}, 40, 60));
  app_->drag("main", drag(Kind::Drop, {one, two}, 40, 60));
  // The enter is recorded at once as the first script, and the drop's script follows when its
  // entries have been read.
  ASSERT_TRUE(wait_until([&] { return main_->scripts().size() == 2; }));
  Json entries = Json::array({{{"dir", false}, {"name", "one.txt"}, {"path", one}, {"size", 1}},
                              {{"dir", false}, {"name", "two.txt"}, {"path", two}, {"size", 2}}});
  // At 200 percent, 40 and 60 become 20 and 30. The sizes 1 and 2 are the byte lengths of the two
  // files.
  Json detail{{"entries", entries}, {"kind", "drop"}, {"x", 20.0}, {"y", 30.0}};
  EXPECT_EQ(main_->scripts()[1], script_of(json::to_compact(detail)));
  // The drop ended the hover: a late leave says nothing.
  app_->drag("main", drag(Kind::Leave));
  EXPECT_EQ(main_->scripts().size(), 2u);
}

// Holds a drop's description where it opens a preview, until released.
class HeldPreview {
 public:
  // The hook runs on the thread that describes the drop and uses this object, which is why the
  // destructor takes it out again.
  HeldPreview() {
    set_before_open_hook_for_testing([this](const std::string&) {
      std::unique_lock lock(mutex_);
      reached_ = true;
      changed_.notify_all();
      // Waiting on the flag and not on the notification alone means that a release that came first
      // is not lost.
      changed_.wait(lock, [this] { return released_; });
    });
  }
  HeldPreview(const HeldPreview&) = delete;
  HeldPreview& operator=(const HeldPreview&) = delete;
  // Releases first, so that a test that stops early at a failed assertion doesn't leave the
  // describing thread waiting.
  ~HeldPreview() {
    release();
    set_before_open_hook_for_testing(nullptr);
  }
  bool reached() {
    std::lock_guard lock(mutex_);
    return reached_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false, released_ = false;
};

// The page may go to another document while a drop is described (its preview is being
// read); the description is then the receiving document's alone.
TEST_F(DragDropTest, ADropsDescriptionReachesOnlyTheDocumentThatReceivedIt) {
  TempDir dir;
  // The bytes are no picture, yet the description still goes through the preview step, and the
  // drop is still delivered.
  write_file(dir / "shot.png", "not really a picture");
  const std::string shot = (dir / "shot.png").string();
  struct Case {
    const char* name;
    std::function<void(FakeWebView&)> meanwhile;
    bool delivered;
  };
  // The second and third rows both move the view between addresses that differ at most by a
  // fragment. What separates them is the committed load: it brings a new document, so the address
  // alone can't decide who gets the description.
  const Case cases[] = {
      {"the page stays", [](FakeWebView&) {}, true},
      {"its address changes in it",
       [](FakeWebView& v) { v.set_current_url("http://127.0.0.1:4312/home#photos"); }, true},
      {"another document comes",
       [](FakeWebView& v) {
         v.begin_load("http://127.0.0.1:4312/home");
         v.commit_load();
       },
       false},
  };
  for (const Case& c : cases) {
    main_->clear_scripts();
    HeldPreview preview;
    // No enter comes first: a drop with paths is described without a hover.
    app_->drag("main", drag(Kind::Drop, {shot}, 3, 4));
    ASSERT_TRUE(wait_until([&] { return preview.reached(); })) << c.name;
    c.meanwhile(*main_);
    preview.release();
    // A script sent to a document that has gone counts as missed. Waiting for the sum makes sure
    // that delivery was tried, so zero scripts in the last row can't just mean too early.
    ASSERT_TRUE(wait_until([&] {
      return main_->scripts().size() + main_->missed_scripts().size() == 1;
    })) << c.name;
    EXPECT_EQ(main_->scripts().size(), c.delivered ? 1u : 0u) << c.name;
    if (c.delivered) {
      EXPECT_NE(main_->scripts()[0].find("\"kind\":\"drop\""), std::string::npos);
    }
  }
}

TEST_F(DragDropTest, ADropOfNothingDescribableLeaves) {
  // A relative path and a name that isn't UTF-8 give no entries. With none left the page hears a
  // leave instead of a drop, even though no enter came before.
  app_->drag("main", drag(Kind::Drop, {"relative/file.png", "\xff\xfe.png"}, 5, 5));
  ASSERT_TRUE(wait_until([&] { return !main_->scripts().empty(); }));
  EXPECT_EQ(main_->scripts(), std::vector<std::string>{script_of(R"({"kind":"leave"})")});
}

TEST_F(DragDropTest, OnlyTrustedShellPagesHearDrags) {
  // This address differs from the engine's in its port alone, which is enough to be refused.
  std::shared_ptr<FakeWebView> play = view("play-local-5173", "http://127.0.0.1:5173/");
  std::shared_ptr<FakeWebView> foreign = view("page-0", "https://example.com/");
  for (const char* label : {"play-local-5173", "page-0"}) {
    EXPECT_FALSE(app_->drag(label, drag(Kind::Enter, {"/a"}, 1, 1))) << label;
    EXPECT_FALSE(app_->drag(label, drag(Kind::Drop, {"/a"}, 1, 1))) << label;
  }
  EXPECT_TRUE(play->scripts().empty());
  EXPECT_TRUE(foreign->scripts().empty());
  EXPECT_TRUE(main_->scripts().empty());
}

TEST_F(DragDropTest, ADestroyedWindowForgetsItsHover) {
  std::shared_ptr<FakeWebView> page = view("page-0", "http://127.0.0.1:4312/other");
  // The hover is forgotten by this window event handler, so it has to be attached before the
  // window is destroyed.
  app_->get_window("page-0")->on_event(on_page_window_event);
  app_->drag("page-0", drag(Kind::Enter, {"/a"}, 1, 1));
  ASSERT_EQ(page->scripts().size(), 1u);
  ASSERT_TRUE(app_->get_window("page-0")->destroy().ok());

  // The new window takes the same label. Had the hover stayed under that label, the over below
  // would be heard without an enter.
  std::shared_ptr<FakeWebView> again = view("page-0", "http://127.0.0.1:4312/other");
  app_->drag("page-0", drag(Kind::Over, {}, 2, 2));
  EXPECT_TRUE(again->scripts().empty());
}

}  // namespace
}  // namespace vtl::desktop
