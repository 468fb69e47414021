#include "vtl/form_urlencoded.h"

#include <gtest/gtest.h>

#include <string>

namespace vtl::form {
namespace {

TEST(Form, ParsesPairs) {
  const struct {
    std::string input;
    Pairs expected;
  } cases[] = {
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {"", {}},
      {"&&a=1&&", {{"a", "1"}}},  // empty pieces are skipped
      {"a", {{"a", ""}}},         // no "=": empty value
      {"=b", {{"", "b"}}},
      {"a==b=c", {{"a", "=b=c"}}},               // cut at the first "=" only
      {"a=b&a=c", {{"a", "b"}, {"a", "c"}}},     // repeats kept in order
      {"q=a+b%2Bc", {{"q", "a b+c"}}},           // "+" is a space, "%2B" a plus
      {"%61%3D=%26", {{"a=", "&"}}},             // escapes decode after splitting
      {"x=%zz%4", {{"x", "%zz%4"}}},             // invalid escapes stay as they are
      {"x=%E2%82%AC", {{"x", "\xE2\x82\xAC"}}},  // UTF-8 decodes to itself
      {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},        // invalid UTF-8 becomes U+FFFD
      {"x=%E2%82", {{"x", "\xEF\xBF\xBD"}}},     // a truncated sequence is one U+FFFD
      {"x=%C0%80a",
       {{"x",
         "\xEF\xBF\xBD\xEF\xBF\xBD"
         "a"}}},  // overlong: each byte replaced
      {"x=%ED%A0%80", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},  // surrogate
      {"then=%2Fgames%3Fid%3D1", {{"then", "/games?id=1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.input), c.expected) << c.input;
}

TEST(Form, SerializesPairs) {
  const struct {
    Pairs pairs;
    std::string expected;
  } cases[] = {
      {{{"a", "b"}, {"c", "d"}}, "a=b&c=d"},
      {{}, ""},
      {{{"", ""}}, "="},
      {{{"q", "a b+c"}}, "q=a+b%2Bc"},
      {{{"k", "*-._"}}, "k=*-._"},  // left as they are
      {{{"k", "!'()~&=%#/?"}}, "k=%21%27%28%29%7E%26%3D%25%23%2F%3F"},
      {{{"\xE2\x82\xAC", "\n"}}, "%E2%82%AC=%0A"},
  };
  for (const auto& c : cases) EXPECT_EQ(serialize(c.pairs), c.expected) << c.expected;
}

TEST(Form, RoundTripsComponents) {
  for (const std::string value : {"", "plain", "a b+c", "100% & more=yes", "ü/€?#"}) {
    EXPECT_EQ(decode(encode(value)), value) << value;
    EXPECT_EQ(parse(serialize({{value, value}})), (Pairs{{value, value}})) << value;
  }
}

}  // namespace
}  // namespace vtl::form
