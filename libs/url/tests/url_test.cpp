/*
 * Tests the URL parser and its setters, partly against JSON conformance data and partly against
 * tables and step-by-step cases written here. The data is loaded through a filter that makes its
 * lone surrogates acceptable to the JSON parser, and attribute() links the attribute names in the
 * data to the accessors of Url. The handwritten tests add file URLs, error messages, refused
 * changes and the difference between an empty and an absent query. Several of them change one URL
 * in sequence, so the order of their steps matters.
 */
#include "vtl/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

namespace vtl {
namespace {

using nlohmann::json;

// Cases of the conformance data this parser does not meet, by input, each with its reason.
const std::set<std::string> kSkippedInputs = {};

// The data holds lone UTF-16 surrogates ("\uD800"), which a JSON parser refuses. A URL
// parser sees them as U+FFFD (strings are converted to scalar values first), so they are
// replaced before parsing.
std::string replace_lone_surrogates(const std::string& text) {
  auto surrogate_at = [&](size_t i, unsigned low, unsigned high) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    const unsigned value = std::stoul(text.substr(i + 2, 4), nullptr, 16);
    return value >= low && value <= high;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A high surrogate followed by a low one is a valid pair and is copied whole, 12 characters.
    // The index moves by 11 because the loop adds the last step; the branches below do the same
    // with 5 and 1.
    if (surrogate_at(i, 0xD800, 0xDBFF) && surrogate_at(i + 6, 0xDC00, 0xDFFF)) {
      out.append(text, i, 12);
      i += 11;
    } else if (surrogate_at(i, 0xD800, 0xDFFF)) {
      // This adds the six characters of the escape, not the encoded character; the JSON parser
      // decodes it later.
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 2);  // any other escape, including "\\"
      ++i;
    }
  }
  return out;
}

// Reads the whole file into memory, filters it and parses it. If the file cannot be opened the
// text is empty, and json::parse throws, which fails the test.
json load(const std::string& name) {
  std::ifstream file(std::string(VTL_TEST_DATA_DIR) + "/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(replace_lone_surrogates(text.str()));
}

// Looks up an attribute by its name in the test data. An absent port reads as "", as the data
// writes it. An unknown name records a failure and returns an empty string; the ASSERT_ macros
// would not compile here, since they need a function that returns void.
std::string attribute(const Url& url, const std::string& name) {
  if (name == "href") return url.href();
  if (name == "protocol") return url.protocol();
  if (name == "username") return url.username();
  if (name == "password") return url.password();
  // In the data "host" includes the port, while "hostname" leaves it out.
  if (name == "host") return url.host_and_port();
  if (name == "hostname") return url.hostname();
  if (name == "port") return url.port() ? std::to_string(*url.port()) : "";
  if (name == "pathname") return url.pathname();
  if (name == "search") return url.search();
  if (name == "hash") return url.hash();
  if (name == "origin") return url.origin();
  ADD_FAILURE() << "no attribute " << name;
  return {};
}

// Parses each input, against its base if it has one, and compares the attributes that the case
// lists. Mismatches are recorded without stopping, so one run shows all of them.
TEST(UrlConformance, ParsesEveryCaseOfTheTestData) {
  const json cases = load("urltestdata.json");
  int checked = 0;
  for (const json& test : cases) {
    if (!test.is_object()) continue;  // comments
    const std::string input = test["input"];
    if (kSkippedInputs.count(input)) continue;
    ++checked;
    // The optional tells whether the case has a base, the Result inside it whether that base
    // parsed. It must outlive the parse below, which gets a pointer to the base URL.
    std::optional<Result<Url>> base;
    if (test["base"].is_string()) base = Url::parse(test["base"].get<std::string>());
    const bool expect_failure = test.value("failure", false);
    // A broken base is right only where the case expects failure. Either way there is nothing to
    // resolve the input against.
    if (base && !base->ok()) {
      EXPECT_TRUE(expect_failure) << "base of " << input << " failed: " << base->error();
      continue;
    }
    const auto url = Url::parse(input, base ? &base->value() : nullptr);
    if (expect_failure) {
      EXPECT_FALSE(url.ok()) << input << " should fail but gave " << url->href();
      continue;
    }
    if (!url.ok()) {
      ADD_FAILURE() << input << " failed: " << url.error();
      continue;
    }
    for (const char* name : {"href", "protocol", "username", "password", "host", "hostname", "port",
                             "pathname", "search", "hash", "origin"}) {
      if (!test.contains(name)) continue;
      EXPECT_EQ(attribute(*url, name), test[name].get<std::string>())
          << name << " of " << input << " (base " << test["base"].dump() << ")";
    }
  }
  // Guards against data that loads but holds few usable cases, where the loop would pass having
  // tested almost nothing. Cases that expect failure count too.
  EXPECT_GT(checked, 500);
}

// The parameter is the name of a section in the setter data, which is also the name of the
// attribute to set.
class UrlSetters : public testing::TestWithParam<std::string> {};

TEST_P(UrlSetters, MeetTheTestData) {
  const std::string section = GetParam();
  // Indexing the temporary, non-const JSON object with a missing key yields null, and null counts
  // as empty, so the assertion below also catches a misspelled section.
  const json cases = load("setters_tests.json")[section];
  ASSERT_FALSE(cases.empty());
  for (const json& test : cases) {
    const std::string href = test["href"];
    const std::string value = test["new_value"];
    auto url = Url::parse(href);
    ASSERT_TRUE(url.ok()) << href;
    const std::string before = url->href();
    // Stays empty for "search" and "hash", whose setters are called without taking a status, so
    // the refusal check at the end skips them.
    std::optional<Status> status;
    if (section == "protocol") status = url->set_protocol(value);
    if (section == "host") status = url->set_host(value);
    if (section == "hostname") status = url->set_hostname(value);
    if (section == "port") status = url->set_port(value);
    if (section == "search") url->set_search(value);
    if (section == "hash") url->set_hash(value);
    // The expected values are compared whether or not the setter accepted the value, so a refused
    // change is checked here as well.
    for (const auto& [name, expected] : test["expected"].items()) {
      EXPECT_EQ(attribute(*url, name), expected.get<std::string>())
          << section << " = \"" << value << "\" on " << href << ": " << name;
    }
    // A refusal must leave the URL as it was (the host setter may keep the host part).
    if (status && !status->ok() && section != "host") {
      EXPECT_EQ(url->href(), before) << section << " = \"" << value << "\" on " << href;
    }
  }
}

// Makes one test per section. A name added here also needs its own branch in the test body, or the
// URL is compared without having been changed.
INSTANTIATE_TEST_SUITE_P(Sections, UrlSetters,
                         testing::Values("protocol", "host", "hostname", "port", "search", "hash"));

// The data revision above has no file: cases; these cover drive letters, "localhost" and
// resolving against file: bases.
TEST(Url, ParsesFileUrls) {
  // A null base means that the input is parsed on its own. Bases given here must be valid, because
  // their value is taken without checking for an error.
  const struct {
    const char* input;
    const char* base;
    const char* href;
  } cases[] = {
      {"file:c:\\foo\\bar.html", "file:///tmp/mock/path", "file:///c:/foo/bar.html"},
      {"  File:c|////foo\\bar.html", "file:///tmp/mock/path", "file:///c:////foo/bar.html"},
      {"C|/foo/bar", "file:///tmp/mock/path", "file:///C:/foo/bar"},
      {"//C|/foo/bar", "file:///tmp/mock/path", "file:///C:/foo/bar"},
      {"\\\\server\\file", "file:///tmp/mock/path", "file://server/file"},
      {"test", "file:///tmp/mock/path", "file:///tmp/mock/test"},
      {"/foo", "file:///C:/a/b", "file:///C:/foo"},  // keeps the base's drive
      {"..", "file:///C:/", "file:///C:/"},          // never climbs above a drive
      {"file:///C:/../..", nullptr, "file:///C:/"},
      {"C|a", "file://host/dir/file", "file://host/dir/C|a"},  // not a drive letter
      {"file://localhost/test", nullptr, "file:///test"},
      {"file://LOCALHOST", nullptr, "file:///"},
      {"file://spider///", nullptr, "file://spider///"},
      {"file:/.//p", nullptr, "file:////p"},
      {"file:?q=v", "file:///test?test#test", "file:///test?q=v"},
      {"file:..", "http://www.example.com/test", "file:///"},
  };
  for (const auto& c : cases) {
    std::optional<Result<Url>> base;
    if (c.base) base = Url::parse(c.base);
    const auto url = Url::parse(c.input, base ? &base->value() : nullptr);
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
    // The origin of a file URL is the text "null", also when the base was an http URL.
    EXPECT_EQ(url->origin(), "null") << c.input;
  }
  // A file URL may have a host, but neither a port nor credentials.
  EXPECT_FALSE(Url::parse("file://host:1/").ok());
  EXPECT_FALSE(Url::parse("file://user@host/").ok());
}

// Compares the exact messages, so rewording one in the parser means changing it here. Several
// inputs sit just past a limit: 65536 is one more than the largest port, 0x100000000 one more than
// the largest IPv4 address, and the long IPv6 address has nine pieces where eight fit. "a%25b"
// fails because the host is percent-decoded before it is checked, which leaves a bare "%".
TEST(Url, FailuresCarryTheirReason) {
  const struct {
    const char* input;
    const char* error;
  } cases[] = {
      {"http://", "empty host"},
      {"http://user@/path", "empty host"},
      {"http://example.com:65536/", "invalid port number"},
      {"http://example.com:8a/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://exa mple.com/", "invalid domain character"},
      {"http://a%25b/", "invalid domain character"},
      {"http://xn--a.com/", "invalid domain name"},
      {"sc://a<b/", "invalid host character"},
      {"/relative/path", "relative URL without a base"},
      {"", "relative URL without a base"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_FALSE(url.ok()) << c.input;
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

// Refused changes must leave the whole URL untouched, so href is compared after them. The accepted
// change from http to https keeps port 8080, which is the default of neither scheme, and the
// origin follows the new scheme.
TEST(Url, ProtocolSetterRefusesToCrossBetweenSpecialAndNonSpecial) {
  auto url = Url::parse("http://127.0.0.1:8080/app?x#y");
  ASSERT_TRUE(url.ok());
  const Status refused = url->set_protocol("vortle");
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "cannot change between special and non-special schemes");
  EXPECT_EQ(url->href(), "http://127.0.0.1:8080/app?x#y");

  EXPECT_FALSE(url->set_protocol("").ok());
  EXPECT_FALSE(url->set_protocol("1http").ok());
  EXPECT_EQ(url->href(), "http://127.0.0.1:8080/app?x#y");

  EXPECT_TRUE(url->set_protocol("https").ok());
  EXPECT_EQ(url->href(), "https://127.0.0.1:8080/app?x#y");
  EXPECT_EQ(url->origin(), "https://127.0.0.1:8080");
}

// Each step starts from the URL the previous one left behind. Port 5173 comes from the first call,
// survives the second and goes away in the third, because 80 is the default for http.
TEST(Url, HostSetterTakesAnOptionalPort) {
  auto url = Url::parse("http://127.0.0.1:1234/index.html?q");
  ASSERT_TRUE(url.ok());
  EXPECT_TRUE(url->set_host("localhost:5173").ok());
  EXPECT_EQ(url->href(), "http://localhost:5173/index.html?q");
  EXPECT_TRUE(url->set_host("[::1]").ok());  // no port given: the port stays
  EXPECT_EQ(url->href(), "http://[::1]:5173/index.html?q");
  EXPECT_TRUE(url->set_host("example.com:80").ok());  // the default port is dropped
  EXPECT_EQ(url->href(), "http://example.com/index.html?q");

  EXPECT_FALSE(url->set_host("").ok());
  EXPECT_FALSE(url->set_host("a b").ok());
  EXPECT_EQ(url->href(), "http://example.com/index.html?q");

  // As in the Standard, a valid host is kept when the port after it is out of range.
  const Status port_refused = url->set_host("127.0.0.1:65536");
  EXPECT_EQ(port_refused.ok() ? "" : port_refused.error(), "invalid port number");
  // The host has changed, but the port is still absent: 65536 was not stored in any form.
  EXPECT_EQ(url->href(), "http://127.0.0.1/index.html?q");

  // A mailto URL has an opaque path and no host that could be replaced.
  auto opaque = Url::parse("mailto:someone@example.com");
  ASSERT_TRUE(opaque.ok());
  EXPECT_FALSE(opaque->set_host("example.com").ok());
  EXPECT_EQ(opaque->href(), "mailto:someone@example.com");
}

// Covers both forms of the setter, the optional number and the text. Passing nullopt removes the
// port; port() is then empty, while port_or_default() falls back to the scheme's 80.
TEST(Url, PortSetters) {
  auto url = Url::parse("http://127.0.0.1:5173/");
  ASSERT_TRUE(url.ok());
  EXPECT_TRUE(url->set_port(std::nullopt).ok());
  EXPECT_EQ(url->href(), "http://127.0.0.1/");
  EXPECT_EQ(url->port(), std::nullopt);
  EXPECT_EQ(url->port_or_default(), 80);

  EXPECT_TRUE(url->set_port(std::optional<uint16_t>(8080)).ok());
  EXPECT_EQ(url->href(), "http://127.0.0.1:8080/");
  // Setting the scheme's default port has the same effect as removing the port.
  EXPECT_TRUE(url->set_port(std::optional<uint16_t>(80)).ok());
  EXPECT_EQ(url->href(), "http://127.0.0.1/");

  EXPECT_FALSE(url->set_port("x").ok());
  EXPECT_FALSE(url->set_port("70000").ok());
  EXPECT_EQ(url->href(), "http://127.0.0.1/");

  // Three kinds of URL that cannot have a port: one with an opaque path, a file URL and one with
  // an empty host.
  for (const char* no_port : {"data:text/plain,x", "file:///tmp/a", "sc:///x"}) {
    auto other = Url::parse(no_port);
    ASSERT_TRUE(other.ok()) << no_port;
    EXPECT_FALSE(other->set_port(std::optional<uint16_t>(1)).ok()) << no_port;
    EXPECT_EQ(other->href(), no_port);
  }
}

TEST(Url, QuerySetterTakesEncodedText) {
  auto url = Url::parse("http://127.0.0.1:8080/open?old#frag");
  ASSERT_TRUE(url.ok());
  // Escapes and "+" already in the text are kept as given, neither decoded nor escaped a second
  // time.
  url->set_query("then=%2Fgames%3Fid%3D1&x=a+b");
  EXPECT_EQ(url->href(), "http://127.0.0.1:8080/open?then=%2Fgames%3Fid%3D1&x=a+b#frag");
  // An empty query is not the same as none: href keeps the "?" although search() returns "". Only
  // nullopt, at the end of the test, removes the "?" as well.
  url->set_query("");
  EXPECT_EQ(url->href(), "http://127.0.0.1:8080/open?#frag");
  EXPECT_EQ(url->search(), "");
  // Bytes that would end the query early or break the serialization are still escaped.
  url->set_query("a#b c");
  EXPECT_EQ(url->query(), "a%23b%20c");
  // Parsing href again gives the same query, which shows that the "#" in the value did not start a
  // fragment.
  EXPECT_EQ(Url::parse(url->href())->query(), "a%23b%20c");
  url->set_query(std::nullopt);
  EXPECT_EQ(url->href(), "http://127.0.0.1:8080/open#frag");
  EXPECT_EQ(url->query(), std::nullopt);
}

// Equality works on the normalized form: the scheme and host of the first URL become lower case,
// port 80 is dropped and "/a/../b" shrinks to "/b".
TEST(Url, CopiesAndComparesByHref) {
  auto a = Url::parse("HTTP://LocalHost:80/a/../b");
  auto b = Url::parse("http://localhost/b");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, *b);
  // The copy must be independent, so changing its host leaves the original's href as it was.
  Url copy = *a;
  EXPECT_TRUE(copy.set_hostname("127.0.0.1").ok());
  EXPECT_EQ(a->href(), "http://localhost/b");
  EXPECT_FALSE(copy == *a);
}

}  // namespace
}  // namespace vtl
