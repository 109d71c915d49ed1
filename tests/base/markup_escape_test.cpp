// Text placed into markup.
#include "base/markup_escape.h"

#include <gtest/gtest.h>

namespace tallow::base {
namespace {

// An ampersand is escaped even where it already begins an entity, so text escaped twice does not
// come out the same as text escaped once. Single quotes, control characters and NUL bytes pass
// unchanged.
TEST(MarkupEscape, WritesTheFourMarkupCharactersAsEntities) {
  const struct {
    std::string_view text;
    std::string_view escaped;
  } cases[] = {
      {"", ""},
      {"plain 文本", "plain 文本"},
      {"a<b>&\"c\"", "a&lt;b&gt;&amp;&quot;c&quot;"},
      {"&amp;", "&amp;amp;"},
      {"'single'\t\n", "'single'\t\n"},
      {std::string_view("nul\0byte", 8), std::string_view("nul\0byte", 8)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_markup(c.text), c.escaped) << c.text;
    // The brackets already in out must survive, which shows that only the appended text is
    // escaped.
    std::string out = "<t>";
    append_markup_escaped(out, c.text);
    EXPECT_EQ(out, "<t>" + std::string(c.escaped)) << c.text;
  }
}

}  // namespace
}  // namespace tallow::base
