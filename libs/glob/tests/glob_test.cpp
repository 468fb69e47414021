/*
 * Runs a table of patterns through compile and matches, each with labels it must accept and labels
 * it must refuse. The rows cover plain text, stars at either end, in the middle and doubled, and
 * the empty pattern.
 */
#include "vtl/glob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vtl {
namespace {

TEST(Glob, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    std::string pattern;
    std::vector<std::string> match;
    std::vector<std::string> no_match;
  };
  // In the "a*a" row, label "a" fails because the prefix uses up its one character and leaves
  // nothing for the suffix.
  const Case cases[] = {
      {"page-*",
       {"page-0", "page-12", "page-", "page-*", "page-a-b"},
       {"pages-1", "Page-0", "page", "xpage-0", ""}},
      {"main", {"main"}, {"main2", "Main", "amain", "mai", ""}},
      {"game-*", {"game-1", "game-"}, {"page-1", "game", "GAME-1"}},
      {"*", {"", "x", "anything at all"}, {}},
      {"**", {"", "x"}, {}},
      {"", {""}, {"a"}},
      {"*-end", {"-end", "a-end", "-end-end"}, {"a-en", "-end-"}},
      {"a*a", {"aa", "aba", "aaa"}, {"a", "ab", "ba"}},  // prefix and suffix must not overlap
      {"a*b*c", {"abc", "aXbYc", "abbc", "acbc"}, {"ac", "abcd", "acb"}},
      {"*ab*ab*", {"abab", "xabyabz"}, {"aba", "ab"}},
      {"a?[b]", {"a?[b]"}, {"axb", "ab"}},  // only the star is special
      {"é*", {"é", "éa"}, {"e"}},
  };
  for (const auto& c : cases) {
    auto glob = Glob::compile(c.pattern);
    // Stops the test here on failure, since the lines below dereference the result.
    ASSERT_TRUE(glob.ok()) << c.pattern;
    EXPECT_EQ(glob->text(), c.pattern);
    for (const auto& label : c.match)
      EXPECT_TRUE(glob->matches(label)) << c.pattern << " vs " << label;
    for (const auto& label : c.no_match) {
      EXPECT_FALSE(glob->matches(label)) << c.pattern << " vs " << label;
    }
  }
}

}  // namespace
}  // namespace vtl
