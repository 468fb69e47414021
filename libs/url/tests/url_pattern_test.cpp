/*
 * Table-driven tests that compile URL patterns and try them on parsed URLs. The first test checks
 * which URLs a valid pattern accepts and rejects, the second that unsupported or malformed
 * patterns fail to compile. URLs go through Url::parse before matching, so the tables also cover
 * how normalized spellings meet the stored pattern.
 */
#include "vtl/url_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vtl {
namespace {

TEST(UrlPattern, MatchesSchemeHostAndPort) {
  // A row holds a pattern, URLs it must match and URLs it must not. The latter are near misses
  // that differ in scheme, host or port. Both lists need URLs that parse, or the test stops at the
  // assertion.
  const struct {
    const char* pattern;
    std::vector<const char*> match;
    std::vector<const char*> no_match;
  } cases[] = {
      {"http://127.0.0.1:*",
       {"http://127.0.0.1/", "http://127.0.0.1:5173/", "http://127.0.0.1:80/x",
        "http://127.0.0.1:1/deep/path?q=1#frag", "http://127.1:8080/", "HTTP://127.0.0.1:9/"},
       {"https://127.0.0.1:5173/", "http://localhost:5173/", "http://[::1]:5173/",
        "http://127.0.0.2:5173/", "ws://127.0.0.1:5173/", "http://127.0.0.1.evil.com/"}},
      {"http://localhost:*",
       {"http://localhost/", "http://localhost:3000/app?x#y", "http://LOCALHOST:3000/"},
       {"https://localhost:3000/", "http://127.0.0.1:3000/", "http://localhost.:3000/",
        "http://sub.localhost:3000/"}},
      {"https://localhost:*/", {"https://localhost:8443/a"}, {"http://localhost:8443/a"}},
      {"http://[::1]:*", {"http://[::1]:8080/", "http://[0:0::1]/"}, {"http://127.0.0.1:8080/"}},
      {"http://localhost:8080",
       {"http://localhost:8080/", "http://localhost:8080/a?b#c", "http://localhost:08080/"},
       {"http://localhost/", "http://localhost:8081/"}},
      {"http://localhost",
       {"http://localhost/", "http://localhost:80/x"},
       {"http://localhost:8080/"}},
      {"http://localhost:80", {"http://localhost/"}, {"http://localhost:8080/"}},  // default port
      {"https://Example.COM:*", {"https://example.com:1/"}, {"https://example.org/"}},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->text(), c.pattern);
    for (const char* input : c.match) {
      auto url = Url::parse(input);
      ASSERT_TRUE(url.ok()) << input;
      EXPECT_TRUE(pattern->matches(*url)) << c.pattern << " vs " << input;
    }
    for (const char* input : c.no_match) {
      auto url = Url::parse(input);
      ASSERT_TRUE(url.ok()) << input;
      EXPECT_FALSE(pattern->matches(*url)) << c.pattern << " vs " << input;
    }
  }
}

TEST(UrlPattern, RefusesWhatItDoesNotImplement) {
  for (const char* pattern : {
           "",
           "localhost:*",                // no scheme
           "http://",                    // no host
           "*://localhost:*",            // wildcard scheme
           "http{s}?://localhost:*",     // group in scheme
           "http://*.example.com",       // wildcard host
           "http://:host:*",             // named group as host
           "http://(local|remote)host",  // regex group in host
           "http://local\\host",         // escape in host
           "http://localhost:name",      // named group as port
           "http://localhost:(\\d+)",    // regex port
           "http://localhost:",          // empty port
           "http://localhost:99999",     // port out of range
           "http://localhost:*/app",     // a path
           "http://localhost:*/*",
           "http://localhost:*?q",     // a query
           "http://localhost:*#f",     // a fragment
           "http://user@localhost:*",  // credentials
           "http://user:pw@localhost:*",
           "http://exa mple.com:*",  // the URL parser refuses the host
       }) {
    EXPECT_FALSE(UrlPattern::compile(pattern).ok()) << pattern;
  }
}

}  // namespace
}  // namespace vtl
