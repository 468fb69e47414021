/*
 * Checks how a shell window answers navigations, window.open and downloads, using the handlers
 * that build_shell_window installs on a fake web view. A window is opened either on an engine
 * address or as the error page, and that choice decides which addresses stay inside, go to the
 * browser or restart the engine. Tests simulate the web view's events and read the results from
 * the fake app, from the stub that records runs of the open command, and from files in a temporary
 * folder. The page window counter, the engine-start flag and the environment are shared by the
 * whole process, so tests compare against the counter's current value and fixtures set up the
 * rest.
 */
#include "src/main/navigation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/main/engine.h"
#include "src/main/main_window.h"
#include "src/main/startup.h"
#include "tests/core_test_support.h"
#include "tests/open_stub.h"
#include "vtl/fw/testing/fake.h"

namespace vtl::desktop {
namespace {

namespace fs = std::filesystem;
using fw::testing::FakeApp;
using testing::read_file;
using testing::write_file;
using testing::write_script;

constexpr const char* kEngine = "http://127.0.0.1:4000/";

// For test literals only: the parse result is dereferenced without a check, so the text must be a
// valid URL.
Url url(const std::string& text) {
  return *Url::parse(text);
}

// A shell window on the test double; `engine` none is the error page.
class ShellHandlers : public ::testing::Test {
 protected:
  // The engine address is used twice: as the page to load and as the origin the handlers compare
  // against. Without one, the window loads the bundled error page and its handlers have no origin
  // to keep to.
  std::shared_ptr<fw::testing::FakeWebView> open_window(const std::string& label,
                                                        std::optional<Url> engine) {
    fw::WebViewUrl address = engine ? fw::WebViewUrl::external(engine->href())
                                    : fw::WebViewUrl::app("index.html?error=x&lang=en");
    auto built = app->build_window(build_shell_window(app, label, address, engine));
    EXPECT_TRUE(built.ok());
    return app->fake_webview(label);
  }

  std::shared_ptr<FakeApp> app = FakeApp::create();
};

// A case with both allowed and opened false is refused and goes nowhere, as with javascript:
// addresses.
struct LinkCase {
  const char* url;
  bool main_frame;
  bool allowed;
  bool opened;
};

TEST_F(ShellHandlers, EngineWindowKeepsItsOriginAndSendsTheRestToTheBrowser) {
  VTL_RUN_WITHOUT_STANDINS();
  testing::OpenStub open;
  auto view = open_window("main", url(kEngine));
  const LinkCase cases[] = {
      {"http://127.0.0.1:4000/settings?x=1", true, true, false},
      {"http://127.0.0.1:4000/frame", false, true, false},
      {"data:text/html,hi", true, true, false},
      {"blob:http://127.0.0.1:4000/5e1f", true, true, false},
      {"about:blank", false, true, false},
      {"https://example.com/news", true, false, true},
      {"http://127.0.0.1:5000/", true, false, true},
      {"mailto:someone@example.com", true, false, true},
      {"javascript:void(0)", true, false, false},  // cancelled, not for the browser
      // Frames: loopback servers on any port and the public game site's subdomains.
      {"http://127.0.0.1:5000/game", false, true, false},
      {"https://localhost:8443/", false, true, false},
      {"http://[::1]:9000/", false, true, false},
      {"https://play.vortle.example/g/1", false, true, false},
      {"https://a.b.vortle.example/", false, true, false},
      {"https://vortle.example/", false, false, true},
      {"https://example.com/ad", false, false, true},
      {"http://127.0.0.2:5000/", false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view->simulate_navigation(c.url, c.main_frame), c.allowed)
        << c.url << (c.main_frame ? " (main frame)" : " (subframe)");
    std::vector<std::string> runs;
    // The stub writes each argument in brackets. The expected text goes through href() because the
    // browser is given the parsed address, not the text as typed.
    if (c.opened) runs.push_back("[" + url(c.url).href() + "]");
    // settled_runs returns what was run since the previous call, so each case sees only its own.
    // Calling it for refused cases as well proves that nothing was opened.
    EXPECT_EQ(open.settled_runs(), runs) << c.url;
  }
  EXPECT_TRUE(view->navigations().empty());  // the window stayed where it was
}

// At the navigation action the frame is unknown: every address whose answer is the same
// in both frames is decided there (and handed to the browser once); only loopback
// servers and the public game site, which frames may embed, wait for their frame.
TEST_F(ShellHandlers, EngineWindowDecidesAtTheActionWhereTheFrameDoesNotMatter) {
  VTL_RUN_WITHOUT_STANDINS();
  testing::OpenStub open;
  auto view = open_window("main", url(kEngine));
  using D = fw::NavigationDecision;
  const struct {
    const char* url;
    D decision;
    bool opened;
  } cases[] = {
      {"http://127.0.0.1:4000/links", D::Allow, false},
      {"blob:http://127.0.0.1:5000/5e1f", D::Allow, false},
      {"https://example.com/one-time", D::Refuse, true},
      {"http://192.0.2.2:8080/post", D::Refuse, true},
      {"https://vortle.example/", D::Refuse, true},
      {"javascript:void(0)", D::Refuse, false},
      {"http://127.0.0.1:5000/", D::AskWithFrame, false},
      {"http://localhost:4000/", D::AskWithFrame, false},
      {"https://play.vortle.example/g/1", D::AskWithFrame, false},
  };
  for (const auto& c : cases) {
    fw::NavigationRequest request{url(c.url), true, false};
    // Calls the handler directly, since simulate_navigation gives only a yes or no and would hide
    // AskWithFrame.
    EXPECT_EQ(view->handlers().on_navigation(request), c.decision) << c.url;
    std::vector<std::string> runs;
    if (c.opened) runs.push_back("[" + url(c.url).href() + "]");
    EXPECT_EQ(open.settled_runs(), runs) << c.url;
  }
}

// With no engine origin there is nothing to keep to: outside addresses load in the window itself
// and the browser is not started.
TEST_F(ShellHandlers, ErrorPageAllowsEveryOtherAddress) {
  VTL_RUN_WITHOUT_STANDINS();
  testing::OpenStub open;
  auto view = open_window("main", std::nullopt);
  EXPECT_TRUE(view->simulate_navigation("https://example.com/help"));
  EXPECT_TRUE(view->simulate_navigation("vortle://localhost/index.html?error=y"));
  EXPECT_TRUE(open.settled_runs().empty());
}

// The error page's buttons through the real start path: a stub tool, the engine-start
// body run on the test's thread, the outcome delivered on the double's main thread.
class RetryFromErrorPage : public ShellHandlers {
 protected:
  void SetUp() override {
    // The start path takes its tool from VTL_BIN, which points at the script that tool_answers
    // writes. HOME and VTL_HOME move into the temporary folder too, away from the user's own data.
    env.set("VTL_BIN", (dir / "vtl").string());
    env.set("HOME", (dir / "home").string());
    env.set("VTL_HOME", (dir / "data").string());
    env.unset("VTL_DESKTOP_SMOKE");
    env.unset("VTL_DESKTOP_DEV_URL");
    ENGINE_START_RUNNING = false;
    // Start bodies are collected instead of run on a thread, so a test can look at the state
    // between the button press and the engine start. The lambda holds this fixture, which is why
    // TearDown has to remove it.
    set_engine_thread_starter_for_testing(
        [this](std::function<void()> body) { bodies.push_back(std::move(body)); });
  }
  void TearDown() override {
    set_engine_thread_starter_for_testing(nullptr);
    ENGINE_START_RUNNING = false;
  }
  // The script appends its arguments as one line to "args" and prints the reply. The reply sits
  // inside single quotes in the shell, so it must not contain one itself.
  void tool_answers(const std::string& reply) {
    write_script(dir / "vtl",
                 "echo \"$*\" >> '" + (dir / "args").string() + "'\necho '" + reply + "'\n");
  }

  testing::ScopedEnv env;
  testing::TempDir dir;
  std::vector<std::function<void()>> bodies;
};

struct RetryCase {
  const char* target;
  const char* reply;
  // One line for each run of the tool, in order: stop-and-retry has to run stop before open.
  const char* tool_runs;
  bool on_engine;  // else the error page again
};

TEST_F(RetryFromErrorPage, ButtonsRestartTheEngine) {
  const RetryCase cases[] = {
      {"retry://", R"({"ok":true,"result":{"data":{"url":"http://127.0.0.1:4321/"}}})",
       "open --no-browser --json\n", true},
      {"stop-and-retry://", R"({"ok":true,"result":{"data":{"url":"http://127.0.0.1:4321/"}}})",
       "stop --no-start --json\nopen --no-browser --json\n", true},
      {"retry://", R"({"ok":false,"error":{"message":"still refusing"}})",
       "open --no-browser --json\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    app = FakeApp::create();  // each case ends the loop of its own double
    // This handler is what refuses the exit once the only window is gone; the loop must survive
    // until the new window is built.
    app->set_run_event_handler(on_run_event);
    // The script only appends, so the lines of the previous case have to go first.
    fs::remove(dir / "args");
    bodies.clear();
    tool_answers(c.reply);
    auto old_view = open_window("main", std::nullopt);
    auto old_window = app->fake_window("main");

    // The retry address is a command, not a page: the navigation is refused while its effect takes
    // place.
    EXPECT_FALSE(old_view->simulate_navigation(c.target));
    EXPECT_TRUE(old_window->destroyed());
    // The last window went away: the exit request without a code was refused.
    EXPECT_TRUE(app->run_on_main_thread([] {}).ok());
    app->run_pending();
    EXPECT_FALSE(app->get_window("main"));
    // One press makes one start. The old window is already gone at this point, and no new one
    // exists until the body has run.
    ASSERT_EQ(bodies.size(), 1u);

    bodies[0]();
    // The body only posts its outcome to the main thread. The new window appears when that queue
    // is run.
    app->run_pending();
    EXPECT_FALSE(ENGINE_START_RUNNING);
    EXPECT_EQ(read_file(dir / "args"), c.tool_runs);
    auto main = app->fake_window("main");
    ASSERT_TRUE(main);
    // old_window still holds the destroyed window, so the new one cannot reuse its address and
    // this comparison is reliable.
    EXPECT_NE(main, old_window);
    const fw::WebViewUrl& address = main->description().url;
    if (c.on_engine) {
      EXPECT_EQ(address.kind, fw::WebViewUrl::Kind::External);
      EXPECT_EQ(address.value, "http://127.0.0.1:4321/");
    } else {
      EXPECT_EQ(address.kind, fw::WebViewUrl::Kind::App);
      // The tool's message travels in the query string, where its space becomes a plus sign:
      // "still refusing" turns into "still+refusing".
      EXPECT_EQ(address.value, "index.html?error=still+refusing&lang=en");
    }
  }
}

// The retry addresses work only from the error page. In an engine window they are refused without
// starting anything, closing the window or reaching the browser.
TEST_F(RetryFromErrorPage, EngineWindowDoesNotRetry) {
  VTL_RUN_WITHOUT_STANDINS();
  testing::OpenStub open;
  auto view = open_window("main", url(kEngine));
  EXPECT_FALSE(view->simulate_navigation("retry://"));
  EXPECT_TRUE(bodies.empty());
  EXPECT_FALSE(app->fake_window("main")->destroyed());
  EXPECT_TRUE(open.settled_runs().empty());
}

TEST_F(ShellHandlers, WindowOpenOfTheEngineOpensNumberedPageWindows) {
  auto view = open_window("main", url(kEngine));
  // The counter runs on across tests, so labels are worked out from its present value instead of a
  // fixed number.
  const uint64_t first = PAGE_WINDOW_COUNTER.load();
  auto opener = std::make_shared<fw::OpenerConfig>();
  fw::NewWindowFeatures features;
  features.size = fw::LogicalSize{500, 400};
  features.position = fw::LogicalPosition{30, 40};
  features.opener = opener;

  auto response = view->simulate_new_window("http://127.0.0.1:4000/games/1", features);
  ASSERT_TRUE(response.window);
  const std::string label = "page-" + std::to_string(first);
  EXPECT_EQ(response.window->label(), label);
  auto window = app->fake_window(label);
  const fw::WindowDescription& d = window->description();
  EXPECT_EQ(d.url.kind, fw::WebViewUrl::Kind::External);
  // The new window is described with about:blank, not with the address that was asked for.
  EXPECT_EQ(d.url.value, "about:blank");
  EXPECT_EQ(d.title, "Vortle");
  EXPECT_EQ(d.inner_size.width, 500);
  EXPECT_EQ(d.inner_size.height, 400);
  ASSERT_TRUE(d.position);
  EXPECT_EQ(d.position->x, 30);
  EXPECT_EQ(d.position->y, 40);
  // The opener must be the very object that came with the request; a copy would fail this pointer
  // comparison.
  EXPECT_EQ(d.opener, opener);
  EXPECT_TRUE(d.visible);
  EXPECT_FALSE(d.min_inner_size);
  EXPECT_FALSE(d.background_color);
  EXPECT_FALSE(d.theme);
  // The page window keeps the engine address: its own window.open opens the next one.
  auto page = app->fake_webview(label);
  EXPECT_TRUE(page->simulate_navigation("http://127.0.0.1:4000/other"));
  auto second = page->simulate_new_window("http://127.0.0.1:4000/games/2");
  ASSERT_TRUE(second.window);
  EXPECT_EQ(second.window->label(), "page-" + std::to_string(first + 1));
  const fw::WindowDescription& d2 = app->fake_window(second.window->label())->description();
  EXPECT_EQ(d2.inner_size.width, 800);  // the shell window's own size when none is asked
  EXPECT_FALSE(d2.position);
}

TEST_F(ShellHandlers, WindowOpenOfAnotherOriginGoesToTheBrowser) {
  VTL_RUN_WITHOUT_STANDINS();
  testing::OpenStub open;
  auto engine_view = open_window("main", url(kEngine));
  const uint64_t first = PAGE_WINDOW_COUNTER.load();
  EXPECT_FALSE(engine_view->simulate_new_window("https://example.com/").window);
  EXPECT_FALSE(engine_view->simulate_new_window("http://127.0.0.1:4001/").window);
  auto error_view = open_window("error", std::nullopt);
  // The error page has no engine origin, so even the address the other window calls its own goes
  // to the browser.
  EXPECT_FALSE(error_view->simulate_new_window("http://127.0.0.1:4000/").window);
  // Refused requests take no number, unlike a page window that was attempted and failed to build.
  EXPECT_EQ(PAGE_WINDOW_COUNTER.load(), first);
  std::vector<std::string> runs = open.settled_runs();
  // The test does not depend on the order in which the three open commands are recorded.
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (std::vector<std::string>{"[http://127.0.0.1:4000/]", "[http://127.0.0.1:4001/]",
                                            "[https://example.com/]"}));
}

// The number is taken before the window is built. If the counter stands at 5, the failed build
// uses up page-5 and the next window becomes page-6.
TEST_F(ShellHandlers, PageWindowThatCannotBeBuiltIsRefusedAndItsNumberStaysUsed) {
  auto view = open_window("main", url(kEngine));
  const uint64_t first = PAGE_WINDOW_COUNTER.load();
  app->fail_build_window("no display");
  EXPECT_FALSE(view->simulate_new_window("http://127.0.0.1:4000/a").window);
  app->fail_build_window(std::nullopt);
  auto response = view->simulate_new_window("http://127.0.0.1:4000/b");
  ASSERT_TRUE(response.window);
  EXPECT_EQ(response.window->label(), "page-" + std::to_string(first + 1));
}

// Downloads into a temporary home folder; `open -R` is the stub.
class ShellDownloads : public ShellHandlers {
 protected:
  void SetUp() override {
    env.set("HOME", (dir / "home").string());
    view = open_window("main", url(kEngine));
  }

  // A Requested event whose destination the framework filled with `suggested`.
  std::optional<fs::path> request(const std::string& from, const fs::path& prefilled) {
    fw::DownloadEvent event{fw::DownloadRequested{url(from), prefilled}};
    // The handler answers by rewriting the destination inside the event, so it is read back from
    // there. A refused download gives no path.
    if (!view->simulate_download(event)) return std::nullopt;
    return std::get<fw::DownloadRequested>(event.event).destination;
  }
  // The path is what the framework reports on completion. It may be empty, and the handler must
  // accept the event in both cases.
  void finish(const std::string& from, bool success, std::optional<fs::path> path = {}) {
    fw::DownloadEvent event{fw::DownloadFinished{url(from), path, success}};
    EXPECT_TRUE(view->simulate_download(event));
  }
  fs::path downloads() const { return dir / "home" / "Downloads"; }

  testing::ScopedEnv env;
  testing::TempDir dir;
  std::shared_ptr<fw::testing::FakeWebView> view;
};

TEST_F(ShellDownloads, FreeNamesCountFromTwo) {
  const fs::path prefilled = "/tmp/framework-choice/report.pdf";
  for (const char* expected : {"report.pdf", "report 2.pdf", "report 3.pdf"}) {
    auto chosen = request("http://127.0.0.1:4000/report", prefilled);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, downloads() / expected);
    // Creating the file is what makes the name taken: the second request finds report.pdf and gets
    // "report 2.pdf", the third gets "report 3.pdf".
    write_file(*chosen, "pdf");  // as WebKit would write it
  }
}

struct NameCase {
  const char* prefilled;  // the destination the framework filled in
  const char* existing;   // already in Downloads, or ""
  const char* expected;
};

TEST_F(ShellDownloads, NameSplittingAndNamesThatAreNotPlain) {
  // The number goes before the last dot, so archive.tar.gz becomes "archive.tar 2.gz" and "notes."
  // becomes "notes 2.". A dot at the very start does not split the name. Only the last path
  // component is used, and when that is empty, "." or "..", the name is "download".
  const NameCase cases[] = {
      {"/d/.env", ".env", ".env 2"},  // a leading dot starts the name
      {"/d/.env.local", ".env.local", ".env 2.local"},
      {"/d/archive.tar.gz", "archive.tar.gz", "archive.tar 2.gz"},
      {"/d/README", "README", "README 2"},
      {"/d/", "download", "download 2"},  // no suggested name
      {"", "", "download"},
      {"/d/notes.", "notes.", "notes 2."},
      // A suggestion is only a name: no way out of the Downloads folder.
      {"/d/../../../etc/passwd", "", "passwd"},
      {"/etc/cron.d/job", "", "job"},
      {"/d/sub/..", "", "download"},
      {"/d/.", "", "download"},
      {"/d/..", "download", "download 2"},
  };
  for (const auto& c : cases) {
    // Each case must see only its own existing file; leftovers would push the number higher.
    fs::remove_all(downloads());
    if (*c.existing) write_file(downloads() / c.existing, "");
    auto chosen = request("http://127.0.0.1:4000/f", c.prefilled);
    ASSERT_TRUE(chosen) << c.prefilled;
    EXPECT_EQ(*chosen, downloads() / c.expected) << c.prefilled;
    // Ends the download as failed, so no record of it stays behind and nothing is revealed.
    finish("http://127.0.0.1:4000/f", false);
  }
}

// The check for a taken name follows the link, and since its target does not exist, a.txt counts
// as free.
TEST_F(ShellDownloads, DanglingLinkCountsAsFree) {
  fs::create_directories(downloads());
  fs::create_symlink(dir / "nowhere", downloads() / "a.txt");
  EXPECT_EQ(request("http://127.0.0.1:4000/a", "/d/a.txt"), downloads() / "a.txt");
}

// An unset HOME and an empty one are treated alike. USERPROFILE is no substitute: the download is
// still cancelled and no folder is made there. HOME is changed after the window was opened, so it
// is read for each download.
TEST_F(ShellDownloads, WithoutHomeEveryDownloadIsCancelled) {
  env.unset("HOME");
  env.unset("USERPROFILE");
  EXPECT_FALSE(request("http://127.0.0.1:4000/report", "/d/report.pdf"));
  env.set("HOME", "");
  env.set("USERPROFILE", (dir / "profile").string());
  EXPECT_FALSE(request("http://127.0.0.1:4000/report", "/d/report.pdf"));
  EXPECT_FALSE(fs::exists(dir / "profile"));
}

// Downloads cannot be created beneath a regular file. The handler still returns the path there and
// leaves any failure to the write itself.
TEST_F(ShellDownloads, FolderThatCannotBeMadeStillLetsTheDownloadGoOn) {
  write_file(dir / "home", "a file, not a folder");
  EXPECT_EQ(request("http://127.0.0.1:4000/report", "/d/report.pdf"), downloads() / "report.pdf");
}

// Records are kept by address, and a finish event takes one away whether it succeeded or not. That
// is why the second finish of b has nothing left to reveal.
TEST_F(ShellDownloads, OnlySuccessfulDownloadsAreRevealed) {
  VTL_RUN_WITHOUT_STANDINS();
  testing::OpenStub open;
  const std::string a = "http://127.0.0.1:4000/a.zip";
  const std::string b = "http://127.0.0.1:4000/b.zip";
  auto first_a = request(a, "/d/a.zip");
  auto second_a = request(a, "/d/a.zip");
  auto only_b = request(b, "/d/b.zip");
  ASSERT_TRUE(first_a && second_a && only_b);

  finish(b, false);                 // failed: forgotten, not revealed
  finish(b, true);                  // nothing recorded any more
  finish(a, true, "/elsewhere/x");  // the first record of that address, its own path
  // The revealed path is the one chosen at the request, not the /elsewhere/x reported by the
  // finish event.
  std::vector<std::string> expected{"[-R][" + first_a->string() + "]"};
  EXPECT_EQ(open.settled_runs(), expected);
  finish(a, true);
  expected = {"[-R][" + second_a->string() + "]"};
  EXPECT_EQ(open.settled_runs(), expected);
  // A finish for an address that was never requested is accepted but reveals nothing.
  finish("http://127.0.0.1:4000/never", true);
  EXPECT_TRUE(open.settled_runs().empty());
}

}  // namespace
}  // namespace vtl::desktop
