/*
 * Checks how HTML pages become sections, plain text, title and metadata, and how oversized or
 * deeply nested markup is bounded. Most tests pass a string through the html helper and compare
 * the result as text. One calls bound_html_markup directly to see which markup it rewrites, and
 * the last goes through a file, where the encoding has to be worked out from bytes.
 */
#include "docparse/html.h"
#include "docparse/html_guard.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "docparse/section_testing.h"
#include "json/codec.h"

namespace tallow::docparse {
namespace {

// The size comes back as byte_count, and "stem" stands in for the file name, so a title of "stem"
// means the page offered none.
ParsedDocument html(std::string_view text) { return parse_html_text(text, text.size(), "stem"); }

TEST(Html, WalksTheBody) {
  struct Case {
    const char* page;
    const char* sections;
    const char* plain;
    std::optional<std::string> title;
  };
  // Text before the first heading goes to a level 0 section titled 正文, and a heading's text opens
  // its own section as well as naming it. The title is the trimmed title element, then the first
  // h1, even a blank one, then the stem; an h2 does not count. Links keep their target only with a
  // non-empty href and outside headings. An image without alt text gives nothing, but an alt of
  // two spaces gives an empty mark.
  const Case cases[] = {
      {"<h2>Intro</h2><p>Text</p>", "2|Intro|Intro Text\n", "Intro Text", "stem"},
      {"<p>before</p><h1>H</h1>after", "0|正文|before\n1|H|H after\n", "before H after", "H"},
      {"<p>no headings</p><div>at all</div>", "0|正文|no headings at all\n", "no headings at all",
       "stem"},
      {"<h1>A</h1><h2>B</h2>", "1|A|A\n2|B|B\n", "A B", "A"},
      {"<p><a href=\"/x\">Docs</a> <a>plain</a> <a href=\"\">empty</a></p>",
       "0|正文|[Docs](/x) plain empty\n", "[Docs](/x) plain empty", "stem"},
      {"<a href=\"/home\"><img alt=\"logo\"></a>", "0|正文|[图: logo]\n", "[图: logo]", "stem"},
      {"<img><img alt=\"\"><img alt=\"  \"> x", "0|正文|[图: ] x\n", "[图: ] x", "stem"},
      {"<head><title> Page </title><style>s{}</style></head><body><script>js()</script>"
       "<noscript>ns</noscript>visible</body>",
       "0|正文|visible\n", "visible", "Page"},
      {"<h1>See <a href=\"/y\">link</a> <img alt=\"pic\"></h1>", "1|See link|See link\n",
       "See link", "See link"},
      {"<title>   </title><h1>Head</h1>", "1|Head|Head\n", "Head", "Head"},
      {"<h1>   </h1>", "1||\n", "", ""},
      {"<table><tr><td>a</td><td>b</td></tr></table><ul><li>i</li></ul>", "0|正文|a b i\n", "a b i",
       "stem"},
      {"", "", "", "stem"},
      {"<!-- c --><frameset><frame src=x></frameset>", "", "", "stem"},
  };
  for (const Case& c : cases) {
    const ParsedDocument doc = html(c.page);
    EXPECT_EQ(sections_of(doc), c.sections) << c.page;
    EXPECT_EQ(doc.plain_text, c.plain) << c.page;
    EXPECT_EQ(doc.title, c.title) << c.page;
  }
}

TEST(Html, CountsAndMetadata) {
  const ParsedDocument doc = html(
      "<html lang=\"zh-CN\"><h1>x</h1><a href=\"/a\">a</a><a>b</a><h2>y<a href=z>in</a></h2>"
      "<img><img alt=q>");
  // The anchor without href is not counted as a link, the one inside the heading is, and both
  // images count with or without alt text.
  EXPECT_EQ(json::to_text(doc.metadata),
            R"({"byte_count":"97","heading_count":"2","image_count":"2","lang":"zh-CN",)"
            R"("link_count":"2"})");
  // An empty lang attribute is kept as an empty value; a missing one leaves no key.
  EXPECT_EQ(html("<html lang=\"\"><p>x").metadata.at("lang"), "");
  EXPECT_EQ(html("<p>x").metadata.count("lang"), 0u);
}

TEST(Html, KeepsTwoHundredSectionsButAllText) {
  // With an empty title and h2 headings up to the end, the h1 is the one source for the title. It
  // is heading 251, well past the 200 sections kept.
  std::string page = "<title></title>";
  for (int i = 1; i <= 250; ++i) page += "<h2>h" + std::to_string(i) + "</h2>";
  page += "<h1>late</h1>";
  const ParsedDocument doc = html(page);
  EXPECT_EQ(doc.sections.size(), 200u);
  EXPECT_EQ(doc.metadata.at("truncated"), "true");
  EXPECT_EQ(doc.metadata.at("heading_count"), "251");
  EXPECT_TRUE(doc.plain_text.ends_with("h250 late"));
  EXPECT_EQ(doc.title, "late");  // chosen before the cut
}

// Pages built to make the parser's work grow with the square of their size convert in about
// the time of their size, and keep their text.
TEST(Html, HostileMarkupStaysLinear) {
  // Mostly tags left open, so nesting or the list of open formatting grows with each repeat. HTML
  // ignores the slash in "<div/>", so that nests too, and repeated html or body tags merge their
  // attributes into the existing element.
  const char* patterns[] = {"<div>",  "<b>",       "<i><b>",   "<table><td>", "<span>",
                            "<svg>",  "<em></b>",  "<a><b>",   "<ul>",        "<font>",
                            "<div/>", "<svg><g/>", "<html a>", "<body b>"};
  for (const char* pattern : patterns) {
    std::string page;
    for (int i = 0; i < 100000; ++i) page += pattern;
    page += "deep <h2>end</h2>";
    const ParsedDocument doc = html(page);
    EXPECT_TRUE(doc.plain_text.ends_with("deep end")) << pattern;
  }
  // The names all differ, because a repeated attribute on one tag would be dropped as a duplicate.
  std::string attributes = "<p ";
  for (int i = 0; i < 100000; ++i) attributes += "a" + std::to_string(i) + "=\"v\" ";
  attributes += ">text";
  EXPECT_EQ(html(attributes).plain_text, "text");
}

TEST(Html, BoundingLeavesOrdinaryMarkupAlone) {
  // No value means the markup needs no rewriting. Unclosed paragraphs and a tag inside script text
  // do not trigger it.
  EXPECT_EQ(bound_html_markup("<html><body><div><p>a<p>b</div><script>'<div>'</script>"),
            std::nullopt);
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "<div>";
  deep += "x";
  for (int i = 0; i < 600; ++i) deep += "</div>";
  // Of 600 nested levels 512 stay: 88 opening tags go together with 88 closing ones, so the result
  // is still balanced and the text survives.
  const std::optional<std::string> bounded = bound_html_markup(deep);
  ASSERT_TRUE(bounded);
  EXPECT_EQ(*bounded, [] {
    std::string s;
    for (int i = 0; i < 512; ++i) s += "<div>";
    s += "x";
    for (int i = 0; i < 512; ++i) s += "</div>";
    return s;
  }());
}

TEST(Html, DecodesTheFileWithoutItsMetaCharset) {
  base::TempDir dir = base::TempDir::create();
  // 你好，世界 in GB18030 with a misleading meta charset.
  std::string gbk = "<meta charset=\"utf-8\"><p>\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7";
  for (int i = 0; i < 20; ++i) gbk += "\xD6\xD0\xCE\xC4\xCE\xC4\xB1\xBE";  // 中文文本
  gbk += "</p>";
  base::write_file_atomic(dir.path() / "legacy.HTM", gbk);
  const ParsedDocument doc = parse_html(dir.path() / "legacy.HTM");
  EXPECT_TRUE(doc.plain_text.starts_with("你好，世界中文文本")) << doc.plain_text;
  // The count is of the bytes on disk. These characters take two bytes each there and three in
  // UTF-8, so counting after decoding would give more.
  EXPECT_EQ(doc.metadata.at("byte_count"), std::to_string(gbk.size()));
  EXPECT_EQ(doc.title, "legacy");
}

}  // namespace
}  // namespace tallow::docparse
