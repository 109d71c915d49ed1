/*
 * Checks HTML parsing, serialising, text extraction and CSS selection on small pages. Each test
 * parses markup into a tree and then queries that tree from its root. Together they pin the
 * repairs an HTML parser makes to broken markup, the selector syntax that is accepted, and
 * tolerance of extreme nesting.
 */
#include "web/html.h"

#include <gtest/gtest.h>

namespace tallow::web {
namespace {

// The parser supplies html, head and body when the page leaves them out, so the lookup finds a
// body even for a bare table. The result is a string, so it outlives the local tree.
std::string body_html(std::string_view page) {
  const HtmlTree tree = HtmlTree::parse_document(page);
  return serialize_children(select_first(tree.root(), *Selector::parse("body")));
}

TEST(HtmlTest, SerialisesAsTheStandardSays) {
  struct Case {
    std::string page, body;
  };
  // Text in a script is written raw, while ordinary text and attribute values are escaped again.
  // The table case gains the tbody and tr that the markup omits, and the SVG names regain their
  // mixed case.
  const Case cases[] = {
      {"<P CLASS=x>a &amp; b &lt;c&gt;<BR>d", "<p class=\"x\">a &amp; b &lt;c&gt;<br>d</p>"},
      {"<img alt='say \"hi\" &amp; go'>", "<img alt=\"say &quot;hi&quot; &amp; go\">"},
      {"<p>x</p><script>if (a < b && c) {}</script>",
       "<p>x</p><script>if (a < b && c) {}</script>"},
      {"<p>\xC2\xA0x<!-- note --></p>", "<p>&nbsp;x<!-- note --></p>"},
      {"<table><td>cell", "<table><tbody><tr><td>cell</td></tr></tbody></table>"},
      {"<svg viewbox='0 0 1 1'><foreignobject></foreignobject></svg>",
       "<svg viewBox=\"0 0 1 1\"><foreignObject></foreignObject></svg>"},
      {"<my-widget data-a=1>x</my-widget>", "<my-widget data-a=\"1\">x</my-widget>"},
  };
  for (const Case& c : cases) EXPECT_EQ(body_html(c.page), c.body) << c.page;
}

TEST(HtmlTest, FragmentsParseAsBodyContent) {
  // A td start tag outside a table is ignored but its text stays, which is why "x" is still
  // reported.
  const HtmlTree f = HtmlTree::parse_body_fragment("<td>x</td><p>a<b>b</b>c");
  std::vector<std::string> texts;
  for_each_text(f.root(), [&](std::string_view t) { texts.emplace_back(t); });
  EXPECT_EQ(texts, (std::vector<std::string>{"x", "a", "b", "c"}));
}

TEST(HtmlTest, SelectorsMatchInDocumentOrder) {
  const HtmlTree tree = HtmlTree::parse_document(R"(
    <ul><li class="b_algo x"><h2><a href="/1">One</a></h2><div class="b_caption"><p>s1</p></div></li>
    <li class="other"><h2><a href="/2">Two</a></h2></li>
    <li class="b_algo"><div><h2><span><a id="k" href="/3">Three</a></span></h2></div></li></ul>)");
  const auto hits = select_all(tree.root(), *Selector::parse("li.b_algo"));
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(text_content(select_first(hits[0], *Selector::parse("h2 a"))), "One");
  EXPECT_EQ(text_content(select_first(hits[1], *Selector::parse("h2 a"))), "Three");
  EXPECT_EQ(text_content(select_first(hits[0], *Selector::parse(".b_caption p"))), "s1");
  // A span lies between h2 and the link, so the child combinator finds nothing where the
  // descendant form above did.
  EXPECT_EQ(select_first(hits[1], *Selector::parse("h2 > a")), nullptr);
  // The link with id k matches both alternatives yet is listed once, giving 3 and not 4.
  EXPECT_EQ(select_all(tree.root(), *Selector::parse("a[href], #k")).size(), 3u);
  EXPECT_EQ(select_all(tree.root(), *Selector::parse("[href=\"/2\"]")).size(), 1u);
  EXPECT_EQ(attribute_of(hits[1], "class"), "b_algo");
  // Unsupported syntax is rejected like broken syntax: a:hover is valid CSS but does not parse
  // here.
  for (const char* bad : {"", "li.", "a[", "a[href=\"x]", "a,,b", "a:hover"})
    EXPECT_FALSE(Selector::parse(bad).has_value()) << bad;
}

// None of the 200,000 divs is closed, so the text sits at the bottom of the tree. Code that
// recursed once per level, in parsing, reading or destruction, could run out of stack.
TEST(HtmlTest, DeepNestingStaysCheap) {
  std::string page;
  for (int i = 0; i < 200000; ++i) page += "<div>";
  page += "deep";
  const HtmlTree tree = HtmlTree::parse_document(page);
  EXPECT_EQ(text_content(tree.root()), "deep");
}

}  // namespace
}  // namespace tallow::web
