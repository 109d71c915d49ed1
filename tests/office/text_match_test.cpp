// The match test and rewrite of find-and-replace over the edge list: case rules, non-overlapping
// scans, and texts whose lower-cased form has more characters.
#include "office/text_match.h"

#include <gtest/gtest.h>

namespace tallow::office {
namespace {

struct Case {
  const char* text;
  const char* find;
  const char* replacement;
  bool case_sensitive;
  const char* result;
  bool matches;
};

TEST(TextMatchTest, ReplacementsOfTheEdgeList) {
  const Case cases[] = {
      {"Total TOTAL total", "total", "Sum", false, "Sum Sum Sum", true},
      {"Total", "TOT", "x", false, "xal", true},
      {"aaaa", "aa", "b", true, "bb", true},
      {"Total TOTAL total", "total", "Sum", true, "Total TOTAL Sum", true},
      {"no hit here", "zzz", "y", false, "no hit here", false},
      {"delete me", " me", "", false, "delete", true},
      {"ΟΔΟΣ οδος", "οδος", "x", false, "x x", true},  // final sigma on both sides
      {"Σ", "σ", "s", false, "s", true},
      {"İstanbul İSTANBUL", "İstanbul", "X", false, "X X", true},
      {"İx", "i", "y", false, "İx", true},  // "i" is only part of İ's lower case: no match inside it
      {"aİb", "i̇", "-", false, "a-b", true},
      {"straße STRASSE", "ß", "ss", true, "strasse STRASSE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + std::string(" / ") + c.find);
    EXPECT_EQ(replace_find_text(c.text, c.find, c.replacement, c.case_sensitive), c.result);
    EXPECT_EQ(find_text_matches(c.text, c.find, c.case_sensitive), c.matches);
  }
  EXPECT_EQ(replace_find_text("abc", "", "x", false), "abc");
}

}  // namespace
}  // namespace tallow::office
