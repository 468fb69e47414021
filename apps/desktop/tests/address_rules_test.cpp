/*
 * Checks the rules that sort addresses by origin, loopback, community game and public https, and
 * the navigation decision that draws on them. Most tests walk a table, parse each address with the
 * real parser and compare one answer per row. The recorded engine address belongs to the whole
 * process and stays once set, so a test that needs it absent has to run before it is recorded or
 * in a fresh process. The main-frame flag belongs to a thread and is set through a scope object
 * around the call being checked. Addresses passed on to the browser are read back from a stub as
 * recorded runs.
 */
#include "src/main/address_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/main/main_window.h"
#include "tests/open_stub.h"
#include "tests/own_process.h"

namespace vtl::desktop {
namespace {

// A text that does not parse marks the test as failed but does not stop it; about:invalid takes
// its place so that the remaining rows still run.
Url url(const std::string& text) {
  auto parsed = Url::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : *Url::parse("about:invalid");
}

struct PairCase {
  const char* a;
  const char* b;
  bool expected;
};

TEST(AddressRules, SameOrigin) {
  const PairCase cases[] = {
      {"http://127.0.0.1:80/a", "http://127.0.0.1/b?x", true},  // explicit default port
      {"https://example.com:443/", "https://example.com/", true},
      {"ws://example.com:80/", "ws://example.com/", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/", false},
      {"http://127.0.0.1:443/", "https://127.0.0.1/", false},  // scheme decides, not port
      {"http://localhost:8080/", "http://127.0.0.1:8080/", false},
      {"about:blank", "about:srcdoc", true},  // no host, no port on either side
      {"about:blank", "data:text/plain,x", false},
      {"about:blank", "http://example.com/", false},
      {"foo://host/", "foo://host/other", true},
      {"foo://host:1/", "foo://host/", false},  // only one has an effective port
      {"foo://host/", "foo:/path", false},      // only one has a host
  };
  for (const auto& c : cases) {
    // Each pair is asked both ways round, because the answer must not depend on which address
    // comes first.
    EXPECT_EQ(is_same_origin(url(c.a), url(c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(is_same_origin(url(c.b), url(c.a)), c.expected) << c.b << " vs " << c.a;
  }
}

struct UrlCase {
  const char* url;
  bool expected;
};

TEST(AddressRules, LoopbackUrl) {
  const UrlCase cases[] = {
      {"https://localhost:3000/", true},
      {"https://LOCALHOST/", true},  // the parser lowers the host
      {"http://127.0.0.1/game", true},
      {"http://[::1]:8080/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},  // serialised in its shortest form
      {"http://0x7f.0.0.1/", true},         // serialised in dotted decimal
      {"http://127.0.0.2/", false},
      {"http://localhost.example/", false},
      {"http://sub.localhost/", false},
      {"ws://127.0.0.1/", false},
      {"ftp://localhost/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_url(url(c.url)), c.expected) << c.url;
}

// The dot before the domain has to match too: evilvortle.example ends in the domain's letters but
// is no subdomain of it. The port plays no part, while the scheme must be https.
TEST(AddressRules, CommunityGameUrl) {
  const UrlCase cases[] = {
      {"https://play.vortle.example/", true},
      {"https://a.b.vortle.example:8443/game", true},
      {"https://PLAY.Vortle.Example/", true},
      {"https://vortle.example/", false},  // the bare domain
      {"http://play.vortle.example/", false},
      {"https://evilvortle.example/", false},
      {"https://play.vortle.example.evil.test/", false},
      {"wss://play.vortle.example/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_community_game_url(url(c.url)), c.expected) << c.url;
}

// Every case here runs before this process records an engine address.
TEST(AddressRules, PublicHttpsWithoutEngine) {
  // An engine address recorded by an earlier test in this process would change the answers below,
  // so the test then runs again in a process of its own.
  if (engine_url()) return testing::rerun_in_fresh_process();
  const UrlCase cases[] = {
      {"https://example.com/", true},
      {"https://192.168.1.5/", true},  // private networks count as public
      {"https://10.0.0.1:8443/", true},
      {"https://[2001:db8::1]/", true},
      {"https://127.0.0.1.example/", true},
      {"http://example.com/", false},
      {"https://localhost/", false},
      {"https://foo.localhost/", false},
      {"https://FOO.LOCALHOST:8443/", false},
      {"https://127.10.0.1/", false},
      {"https://127.0.0.2/", false},
      {"https://0.0.0.0/", false},
      {"https://[::]/", false},
      {"https://[::1]/", false},
      {"https://[0::1]/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_https(url(c.url)), c.expected) << c.url;
  // With no engine recorded nothing counts as its origin, not even an address without a host.
  EXPECT_FALSE(is_engine_origin(url("http://127.0.0.1:4000/")));
  EXPECT_FALSE(is_engine_origin(url("about:blank")));
}

TEST(AddressRules, EngineOriginOnceRecorded) {
  // The recorded address carries a path and a query on purpose: only scheme, host and effective
  // port may count. An explicit 443 therefore still matches, while 8443 or http does not.
  set_engine_url(url("https://192.168.1.5/login?then=%2Fsettings"));
  EXPECT_TRUE(is_engine_origin(url("https://192.168.1.5:443/other")));
  EXPECT_FALSE(is_engine_origin(url("https://192.168.1.5:8443/")));
  EXPECT_FALSE(is_engine_origin(url("http://192.168.1.5/")));
  EXPECT_FALSE(is_public_https(url("https://192.168.1.5/x")));
  EXPECT_TRUE(is_public_https(url("https://192.168.1.6/")));
  // Read under its lock from any thread.
  bool from_worker = false;
  // The join orders the worker's write before the read below, so a plain bool is enough.
  std::thread([&] { from_worker = is_engine_origin(url("https://192.168.1.5/")); }).join();
  EXPECT_TRUE(from_worker);
}

TEST(AddressRules, MainFrameFlagIsPerThreadAndRestored) {
  EXPECT_TRUE(MAIN_FRAME_NAVIGATION);
  {
    // The scope changes the flag for this thread until the block ends; its destructor then puts
    // back the earlier value, which the last expectation checks.
    MainFrameNavigationScope subframe(false);
    EXPECT_FALSE(MAIN_FRAME_NAVIGATION);
    bool other_thread = false;
    // A new thread begins with its own flag, which is true, whatever this thread has set.
    std::thread([&] { other_thread = MAIN_FRAME_NAVIGATION; }).join();
    EXPECT_TRUE(other_thread);
  }
  EXPECT_TRUE(MAIN_FRAME_NAVIGATION);
}

// One navigation: where it goes, which origin the view is held to if any, and which frame asks.
// The two results are separate because a refused address may be opened in the browser or simply
// dropped.
struct NavigationCase {
  const char* url;
  std::optional<const char*> allowed_origin;
  bool main_frame;
  bool expected;
  bool opened;  // handed to `open`
};

class AllowNavigation : public ::testing::Test {
 protected:
  // Same host as the game address used below and a different port, so the rows tell the two apart
  // by port alone.
  static constexpr const char* kEngine = "http://127.0.0.1:4000/";
};

TEST_F(AllowNavigation, DecidesAndHandsRefusalsToTheBrowser) {
  VTL_RUN_WITHOUT_STANDINS();
  testing::OpenStub open;
  set_engine_url(url(kEngine));
  const char* game = "http://127.0.0.1:5000/";
  const NavigationCase cases[] = {
      {"about:blank", std::nullopt, true, true, false},
      {"data:text/html,hi", std::nullopt, true, true, false},
      {"blob:http://127.0.0.1:5000/d1a0", game, true, true, false},
      {"javascript:alert(1)", std::nullopt, true, false, false},
      {"file:///etc/passwd", game, true, false, false},
      {"mailto:someone@example.com", std::nullopt, true, false, true},
      // Without an allowed origin: public https only.
      {"https://example.com/", std::nullopt, true, true, false},
      {"http://example.com/", std::nullopt, true, false, true},
      {"https://localhost:3000/", std::nullopt, true, false, true},
      {"http://127.0.0.1:4000/settings", std::nullopt, true, false, false},  // engine's own
      // With an allowed origin.
      {"http://127.0.0.1:5000/level/2", game, true, true, false},
      {"http://127.0.0.1:80/", "http://127.0.0.1/", true, true, false},
      {"https://example.com/", game, true, false, true},
      {"https://example.com/", game, false, true, false},      // a subframe
      {"http://127.0.0.1:4000/x", game, false, false, false},  // engine subframe
      {"http://127.0.0.1:4000/x", game, true, false, false},
  };
  for (const auto& c : cases) {
    std::optional<Url> allowed;
    if (c.allowed_origin) allowed = url(*c.allowed_origin);
    bool answer;
    {
      // The flag is an input that allow_navigation reads from the thread, so it must be set before
      // the call and in the same thread.
      MainFrameNavigationScope scope(c.main_frame);
      answer = allow_navigation(url(c.url), allowed);
    }
    EXPECT_EQ(answer, c.expected) << c.url << (c.main_frame ? " (main frame)" : " (subframe)");
    std::vector<std::string> expected_runs;
    // The expected text is the parsed address written out again, not the row's own spelling. An
    // empty list means that nothing was opened.
    if (c.opened) expected_runs.push_back("[" + url(c.url).href() + "]");
    EXPECT_EQ(open.settled_runs(), expected_runs) << c.url;
  }
}

TEST_F(AllowNavigation, OpenInBrowserOnlyForMailAndWebAddresses) {
  VTL_RUN_WITHOUT_STANDINS();
  testing::OpenStub open;
  open_in_browser(url("https://example.com/a b?q=1#top"));
  open_in_browser(url("ftp://example.com/file"));
  open_in_browser(url("vortle://localhost/index.html"));
  open_in_browser(url("http://example.com/"));
  open_in_browser(url("mailto:a@example.com"));
  std::vector<std::string> runs = open.settled_runs();
  // Sorting keeps the comparison independent of the order in which the runs were recorded.
  std::sort(runs.begin(), runs.end());
  // Five calls leave three runs: ftp and the app's own scheme are dropped, and the space in the
  // path arrives as %20.
  EXPECT_EQ(runs, (std::vector<std::string>{"[http://example.com/]",
                                            "[https://example.com/a%20b?q=1#top]",
                                            "[mailto:a@example.com]"}));
}

}  // namespace
}  // namespace vtl::desktop
