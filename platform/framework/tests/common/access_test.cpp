/*
 * Checks which callers may run which command, and how an address is sorted into local or remote. A
 * small table of grants and one denial is built from glob and URL patterns, and each case asks it
 * about a command, a view label, a window label and an address. Refusals must carry one fixed
 * message. The origin test covers the sorting by itself, since the grants depend on it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vtl/fw/context.h"

namespace vtl::fw {
namespace {

// A pattern that does not compile is a mistake in the test, so the result is unwrapped without a
// check.
std::vector<Glob> globs(std::vector<std::string> patterns) {
  std::vector<Glob> out;
  for (const auto& p : patterns) out.push_back(Glob::compile(p).value());
  return out;
}

CallerContext remote(const std::string& pattern) {
  return CallerContext::remote(UrlPattern::compile(pattern).value());
}

// View globs come first, then window globs. An empty list grants nothing by itself, which the
// by_window cases rely on.
CommandGrant grant(std::vector<std::string> views, std::vector<std::string> windows,
                   CallerContext context) {
  return {globs(std::move(views)), globs(std::move(windows)), std::move(context)};
}

// The shape the shell's table has, plus a window-label grant and a denial.
CommandAccessTable table() {
  CommandAccessTable t;
  std::vector<CommandGrant> shell = {
      grant({"main", "page-*"}, {}, CallerContext::local()),
      grant({"main", "page-*"}, {}, remote("http://127.0.0.1:*")),
  };
  t.allowed["set_zoom"] = shell;
  t.allowed["plugin:window|minimize"] = shell;
  t.allowed["game_tell"] = {
      grant({"game-*"}, {}, CallerContext::local()),
      grant({"game-*"}, {}, remote("http://localhost:*")),
      grant({"game-*"}, {}, remote("http://127.0.0.1:*")),
  };
  t.allowed["by_window"] = {grant({}, {"tool-*"}, CallerContext::local())};
  // Allowed just like set_zoom; the denial added below is the only difference between the two.
  t.allowed["revoked"] = shell;
  t.denied["revoked"] = {grant({"page-*"}, {}, remote("http://127.0.0.1:*"))};
  return t;
}

// Builds a fresh table for each call, so no case can affect another.
Status check(const std::string& command, const std::string& view, const std::string& window,
             const std::string& address) {
  return check_access(table(), command, view, window,
                      CallerOrigin::of(Url::parse(address).value()));
}

struct Case {
  std::string command, view, window, address;
  bool allowed;
};

TEST(CheckAccess, DecidesByOriginAndLabels) {
  // The path, query and fragment are there to show that a pattern with only scheme, host and port
  // still matches.
  const std::string engine = "http://127.0.0.1:5173/some/path?q=1#frag";
  const std::string local = "vortle://localhost/index.html?code=1";
  // The near misses matter most. "page-*" admits "page-" because the star may match nothing, but
  // not "pages-1". "Main" fails because labels are case-sensitive. The port pattern "*" also
  // admits an address without a port. In by_window the view label "tool-3" does not help when the
  // window is "main".
  const Case cases[] = {
      {"set_zoom", "main", "main", engine, true},
      {"set_zoom", "page-12", "page-12", engine, true},
      {"set_zoom", "page-", "page-", engine, true},
      {"set_zoom", "main", "main", "http://127.0.0.1/", true},
      {"set_zoom", "main", "main", "http://localhost:5173/", false},
      {"set_zoom", "main", "main", "https://127.0.0.1:5173/", false},
      {"set_zoom", "Main", "main", engine, false},
      {"set_zoom", "pages-1", "main", engine, false},
      {"plugin:window|minimize", "main", "main", local, true},
      // The local grant never admits a remote page, nor a remote grant a local one.
      {"plugin:window|minimize", "main", "main", "vortle://elsewhere/index.html", false},
      {"game_tell", "main", "main", engine, false},
      {"game_tell", "game-main", "main", "http://localhost:3000/", true},
      {"game_tell", "game-main", "main", "http://127.0.0.1:1/", true},
      {"game_tell", "game-main", "main", local, true},
      {"game_tell", "game-main", "main", "https://localhost:3000/", false},
      {"game_tell", "game-main", "main", "http://[::1]:3000/", false},
      // A game view inside the window "main" gets nothing of the shell's.
      {"set_zoom", "game-main", "main", engine, false},
      {"set_zoom", "play-1", "play-1", engine, false},
      {"by_window", "anything", "tool-3", local, true},
      {"by_window", "tool-3", "main", local, false},
      // Denied first: page windows lose the command, the main window keeps it.
      {"revoked", "page-1", "page-1", engine, false},
      {"revoked", "main", "main", engine, true},
      {"unknown_command", "main", "main", engine, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.view + " " + c.window + " " + c.address);
    Status s = check(c.command, c.view, c.window, c.address);
    EXPECT_EQ(s.ok(), c.allowed);
    if (!s.ok()) {
      // The text is the same whether the command is unknown, not granted or denied, so the caller
      // does not learn which.
      EXPECT_EQ(s.error(), "Command " + c.command + " not allowed by ACL");
    }
  }
}

TEST(CallerOrigin, LocalOnlyForTheAssetSchemeAtLocalhost) {
  struct OriginCase {
    std::string address;
    bool local;
  };
  // Both parts have to fit: the right scheme with another host is remote, and so is localhost
  // under http.
  const OriginCase cases[] = {
      {"vortle://localhost/index.html?x=1", true},
      {"vortle://localhost", true},
      {"vortle://other/index.html", false},
      {"http://localhost/index.html", false},
      {"https://example.com/", false},
  };
  for (const OriginCase& c : cases) {
    SCOPED_TRACE(c.address);
    Url url = Url::parse(c.address).value();
    CallerOrigin origin = CallerOrigin::of(url);
    EXPECT_EQ(origin.local, c.local);
    // The address is kept only for remote callers, where it is needed for matching against URL
    // patterns.
    EXPECT_EQ(origin.url.has_value(), !c.local);
    if (origin.url) {
      EXPECT_EQ(origin.url->href(), url.href());
    }
  }
}

}  // namespace
}  // namespace vtl::fw
