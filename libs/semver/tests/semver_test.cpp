/*
 * Drives SemVer::parse with tables of texts. Accepted ones must give the expected fields and print
 * back exactly as written, and refused ones must give the complete error message. A separate test
 * fixes when an identifier is held as a number and when as a string.
 */
#include "vtl/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vtl {
namespace {

using Id = SemVer::Identifier;

TEST(SemVer, ParsesValidVersions) {
  struct Case {
    std::string text;
    SemVer want;
    std::string pre_string;
  };
  // The u suffix matters, since a signed int would be a narrowing conversion to the variant's
  // uint64_t. The last case is 2^64 - 1, the largest number accepted.
  const Case cases[] = {
      {"0.0.0-beta.6.1", {0, 0, 0, {Id{"beta"}, Id{6u}, Id{1u}}, {}}, "beta.6.1"},
      {"1.2.3", {1, 2, 3, {}, {}}, ""},
      {"10.20.30", {10, 20, 30, {}, {}}, ""},
      {"1.0.0-alpha-1.0a.x-y",
       {1, 0, 0, {Id{"alpha-1"}, Id{"0a"}, Id{"x-y"}}, {}},
       "alpha-1.0a.x-y"},
      {"1.0.0-0.3.7", {1, 0, 0, {Id{0u}, Id{3u}, Id{7u}}, {}}, "0.3.7"},
      {"1.0.0-rc.1+build.001", {1, 0, 0, {Id{"rc"}, Id{1u}}, {"build", "001"}}, "rc.1"},
      {"1.0.0+20130313144700", {1, 0, 0, {}, {"20130313144700"}}, ""},
      {"1.0.0-x+y-z.--", {1, 0, 0, {Id{"x"}}, {"y-z", "--"}}, "x"},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, {}, {}}, ""},
  };
  for (const auto& c : cases) {
    auto v = SemVer::parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    EXPECT_EQ(*v, c.want) << c.text;
    EXPECT_EQ(v->pre_string(), c.pre_string) << c.text;
    // Exact text, so "001" in the build metadata must keep its zeros.
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVer, NumericAndAlphanumericIdentifiersStayDistinct) {
  auto v = SemVer::parse("1.0.0-1.a1.01a");
  ASSERT_TRUE(v.ok()) << v.error();
  ASSERT_EQ(v->pre.size(), 3u);
  // Variants compare the held type before the value, so the string "1" would not pass here.
  EXPECT_EQ(v->pre[0], Id{1u});
  EXPECT_EQ(v->pre[1], Id{"a1"});
  EXPECT_EQ(v->pre[2], Id{"01a"});  // a leading zero is fine once a letter makes it alphanumeric
}

TEST(SemVer, RefusesInvalidVersions) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // Empty text splits into one part and so fails on the count, not as an empty number. "1.2.3-01"
  // passes the character check and fails only as a number, while "1.2.3+a+b" is cut at its first
  // plus, leaving the other as a bad character.
  const Case cases[] = {
      {"", "expected major.minor.patch"},
      {"1.2", "expected major.minor.patch"},
      {"1.2.3.4", "expected major.minor.patch"},
      {"v1.2.3", "invalid character in major version"},
      {" 1.2.3", "invalid character in major version"},
      {"1.2.3 ", "invalid character in patch version"},
      {"01.2.3", "leading zero in major version"},
      {"1.02.3", "leading zero in minor version"},
      {"1..3", "empty minor version"},
      {"1.2.3-", "empty pre-release identifier"},
      {"1.2.3-a..b", "empty pre-release identifier"},
      {"1.2.3-01", "leading zero in numeric pre-release identifier"},
      {"1.2.3-a_b", "invalid character in pre-release"},
      {"1.2.3+", "empty build metadata identifier"},
      {"1.2.3+a+b", "invalid character in build metadata"},
      {"1.2.3+a.", "empty build metadata identifier"},
      {"18446744073709551616.0.0", "major version is too large"},
      {"1.2.3-18446744073709551616", "numeric pre-release identifier is too large"},
  };
  for (const auto& c : cases) {
    auto v = SemVer::parse(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    // Compares the whole message, so the input must be quoted untouched, spaces included.
    EXPECT_EQ(v.error(), "invalid version \"" + c.text + "\": " + c.reason);
  }
}

}  // namespace
}  // namespace vtl
