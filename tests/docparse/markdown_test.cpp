/*
 * Checks how Markdown becomes sections, plain text, a title and counts. Strings go straight to
 * parse_markdown_text and the results are compared as text; the last test reads files, where the
 * encoding and a missing file matter. Unlike HTML, a section's text does not repeat its heading,
 * though the plain text includes it.
 */
#include "docparse/markdown.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "docparse/section_testing.h"
#include "json/codec.h"

namespace tallow::docparse {
namespace {

TEST(Markdown, WalksHeadingsBodiesAndCounts) {
  struct Case {
    const char* markdown;
    const char* sections;  // level|title|text per line
    const char* plain;
    std::optional<std::string> title;
  };
  // Pieces of body text are joined with a blank, hence "world !", while pieces of a heading are
  // joined with nothing, hence "Setextheading" across a line break. The title is the first level 1
  // heading, even after a level 2 one or when blank, and otherwise the plain text. Tables stay as
  // typed, raw HTML tags are dropped, and links and images leave their text.
  const Case cases[] = {
      {"", "", "", std::nullopt},
      {"Just some *text* here.\n\nAnd more.", "0|-|Just some text here. And more.\n",
       "Just some text here. And more.", "Just some text here. And more."},
      {"# A\n## B\n", "1|A|\n2|B|\n", "A B", "A"},
      {"## Second\ntext\n# First\n", "2|Second|text\n1|First|\n", "Second text First", "First"},
      {"Hello *world*!", "0|-|Hello world !\n", "Hello world !", "Hello world !"},
      {"| a | b |\n|---|---|\n| 1 | 2 |", "0|-|| a | b | |---|---| | 1 | 2 |\n",
       "| a | b | |---|---| | 1 | 2 |", "| a | b | |---|---| | 1 | 2 |"},
      {"<div>raw block</div>\n\nInline <b>bold</b> and ![logo](x.png) [docs](http://d)",
       "0|-|Inline bold and logo docs\n", "Inline bold and logo docs", "Inline bold and logo docs"},
      {"Two\nlines  \nhard", "0|-|Two lines hard\n", "Two lines hard", "Two lines hard"},
      {"Setext\nheading\n===\nbody `code` here", "1|Setextheading|body code here\n",
       "Setextheading body code here", "Setextheading"},
      {"# Heading with `code` and *emph*\n", "1|Heading with code and emph|\n",
       "Heading with code and emph", "Heading with code and emph"},
      {"- item one\n- item two\n\n> quoted &amp; decoded &copy;",
       "0|-|item one item two quoted & decoded ©\n", "item one item two quoted & decoded ©",
       "item one item two quoted & decoded ©"},
      {"#   \nafter", "1||after\n", "after", ""},
  };
  for (const Case& c : cases) {
    const ParsedDocument doc = parse_markdown_text(c.markdown);
    EXPECT_EQ(sections_of(doc), c.sections) << c.markdown;
    EXPECT_EQ(doc.plain_text, c.plain) << c.markdown;
    EXPECT_EQ(doc.title, c.title) << c.markdown;
    EXPECT_EQ(doc.mime, "text/markdown");
    EXPECT_EQ(doc.kind, DocumentKind::Markdown);
  }
}

TEST(Markdown, CountsCodeBlocksAndKeepsTheirText) {
  const ParsedDocument doc =
      parse_markdown_text("# T\n\n```cpp\nint x;\n```\n\n    indented code\n\n~~~\n~~~\n");
  // The fenced, the indented and the empty block all count. The empty one adds no text, and the
  // language name after the fence is not part of the text.
  EXPECT_EQ(doc.metadata.at("code_block_count"), "3");
  EXPECT_EQ(doc.metadata.at("heading_count"), "1");
  EXPECT_EQ(doc.sections.at(0).text, "int x; indented code");
  EXPECT_EQ(json::to_text(parse_markdown_text("")),
            R"({"mime":"text/markdown","kind":"markdown","title":null,"plain_text":"",)"
            R"("sections":[],"metadata":{"code_block_count":"0","heading_count":"0"}})");
}

TEST(Markdown, TitleIsTheFirstEightyCharactersWithoutAHeading) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "字 ";
  text += "\n\n" + std::string(100, 'a');
  const ParsedDocument doc = parse_markdown_text(text);
  ASSERT_TRUE(doc.title);
  // The cut counts characters, not bytes. Thirty pairs of 字 and a blank are 60 characters in 120
  // bytes, and 20 letters fill up the 80, giving 140 bytes.
  EXPECT_EQ(*doc.title, doc.plain_text.substr(0, 30 * 4 + 20));
}

TEST(Markdown, FileMustBeUtf8) {
  base::TempDir dir = base::TempDir::create();
  // These bytes are 你好 in GBK and not valid UTF-8. The encoding is not guessed as it is for HTML:
  // the file is refused with an Io error.
  base::write_file_atomic(dir.path() / "gbk.md", "# \xC4\xE3\xBA\xC3\n");
  base::write_file_atomic(dir.path() / "ok.MARKDOWN", "# 你好\n");
  try {
    parse_markdown(dir.path() / "gbk.md");
    ADD_FAILURE() << "no error";
  } catch (const DocParseError& e) {
    EXPECT_EQ(e.kind(), DocParseErrorKind::Io);
    EXPECT_STREQ(e.what(), "文件读取失败: stream did not contain valid UTF-8");
  }
  EXPECT_EQ(parse_markdown(dir.path() / "ok.MARKDOWN").title, "你好");
  try {
    parse_markdown(dir.path() / "missing.md");
    ADD_FAILURE() << "no error";
  } catch (const DocParseError& e) {
    EXPECT_STREQ(e.what(), "文件读取失败: No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace tallow::docparse
